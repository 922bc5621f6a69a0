// Helpers of the ps.1.1 programs.
#ifndef PIXEL_H
#define PIXEL_H

// A colour in [0, 1] holding a vector in [-1, 1].
#define EXPAND(v) ((v) * 2 - 1)
#define TAP(s, uv) tex2D(s, uv)

#endif
