local min = math.min
local hits = 0
for i = 0, 999999 do
  if min(i % 20, 10, 10, 10, 10, 10, 10, 10) < 10 then hits = hits + 1 end
end
print(hits)
