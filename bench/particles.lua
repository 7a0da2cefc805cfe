local Particle = {}
Particle.__index = Particle
function Particle.new(x, y, vx, vy, life)
  return setmetatable({x = x, y = y, vx = vx, vy = vy, life = life}, Particle)
end
function Particle:step(gravity)
  self.x = self.x + self.vx
  self.y = self.y + self.vy
  self.vy = self.vy + gravity
  self.life = self.life - 1
  return self.life > 0 and self.x >= 0 and self.x < 800 and self.y < 600
end
local seed = 1
local function random(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end
local function spawn()
  return Particle.new(400.0, 300.0, (random(200) - 100) / 40.0, (random(200) - 150) / 40.0, 30 + random(90))
end
local particles, visible, culled = {}, 0, 0
for i = 1, 5000 do particles[i] = spawn() end
for frame = 0, 999 do
  for i = 1, 5000 do
    local p = particles[i]
    if p:step(0.05) then
      if p.y >= 0 then visible = visible + 1 end
    else
      particles[i] = spawn()
      culled = culled + 1
    end
  end
end
print(visible .. " " .. culled)
