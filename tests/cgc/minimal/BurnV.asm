vs.1.1
mov oPos, v0
mad oT0.xy, v8, c0, c0.zw
mad oT1.xy, v8, c1, c1.zw
mad oT2.xy, v8, c1, c1.zw
