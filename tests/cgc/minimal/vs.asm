vs.1.1
m4x4 oPos, v0, c0
mov oT0.xy, v8
mov oT1.xy, v8
