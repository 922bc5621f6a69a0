vs.1.1
add r0, v0, c0
dp3 r1.x, v0, c1
slt r1.x, r1.x, c7.x
mul r1.x, r1.x, c7.y
mad r0, -c1, r1.x, r0
m4x4 oPos, r0, c2
mov oD0, c6
