local abs = math.abs
local hits = 0
for i = 0, 999999 do
  if abs(i % 20) < 10 then hits = hits + 1 end
end
print(hits)
