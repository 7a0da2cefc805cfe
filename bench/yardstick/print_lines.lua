-- Console output: 100,000 lines through print
for i = 0, 99999 do
    print("line " .. i)
end
