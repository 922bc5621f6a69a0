ps.1.1
tex t0
tex t1
tex t2
mul r0, t0, c0
mul_x2 r0, r0, t2
mad_sat r0, t1, t2, r0
