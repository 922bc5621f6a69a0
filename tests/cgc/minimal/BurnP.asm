ps.1.1
tex t0
tex t1
tex t2
lrp r0, t2, c0, c1
mul r0, t0, r0
mul r1, t2, t2
mad_sat r0, r1, t1, r0
