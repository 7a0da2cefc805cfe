local function nothing(ax, ay, aw, ah, bx, by, bw, bh)
end
local i = 0
while i < 1000000 do
  nothing(0, 0, 10, 10, i % 20, 5, 4, 4)
  i = i + 1
end
print(i)
