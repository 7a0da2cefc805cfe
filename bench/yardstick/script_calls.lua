local function nothing(a, b)
end
local i = 0
while i < 1000000 do
  nothing(i, 4)
  i = i + 1
end
print(i)
