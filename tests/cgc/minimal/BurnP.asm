ps.1.1
tex t0
tex t1
tex t2
lrp r0, t2, c1, c0
mul r0, t0, r0
mad_sat r0, t1, t2, r0
