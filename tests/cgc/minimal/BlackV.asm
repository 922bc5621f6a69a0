vs.1.1
mov oPos, v0
add oT0.xy, v8, c0.xx
add oT1.xy, v8, c0.yx
add oT2.xy, v8, c0.xy
add oT3.xy, v8, c0.yy
