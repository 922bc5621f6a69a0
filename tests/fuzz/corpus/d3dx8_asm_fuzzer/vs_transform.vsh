vs.1.1
// transform and pass the texture coordinates
def c8, 1.0, 0.5, 0.0, 1.0
m4x4 oPos, v0, c0
mov oT0.xy, v7
mov r0, c[a0.x + 4]
mad oD0, v3, c8.x, -r0.yzxw
expp r1, r0.x
mov oFog.x, r1.w
