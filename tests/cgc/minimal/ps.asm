ps.1.1
tex t0
tex t1
mul r0, t0, c0
lrp r0, t1, r0, t0
