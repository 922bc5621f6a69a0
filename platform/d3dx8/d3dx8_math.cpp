// Vector and matrix routines of D3DX8: single precision, row vectors (v' = v * M), left-handed
// by default. Every routine tolerates pOut aliasing an input, as the API allows.
#include <d3dx8.h>

#include <cmath>

namespace {

// Implements the D3DX matrix and vector calls as plain arithmetic on caller-owned structures, with
// no state kept between calls. Most functions write through pOut and return it, so calls can be
// nested; results are built in a local or temporary before being stored, which is what makes
// aliasing work. Small helpers taking references carry the shared 3D maths, and Adjugate feeds
// both the determinant and the inverse. Pointers must be valid, except pDeterminant, which may be
// null.
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return D3DXVECTOR3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Divides by the length: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). The zero test is exact,
// so a vector so small that its squares underflow to zero also comes back as zero.
D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
    float length = std::sqrt(Dot(v, v));
    // The API leaves a zero vector zero instead of producing NaNs.
    if (length == 0.0f) return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    return v / length;
}

// The view matrix whose rows carry the camera axes as columns, and the eye moved to the origin.
D3DXMATRIX* ViewFromAxes(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& zaxis,
                         const D3DXVECTOR3& up) {
    // Normalised because up need be neither unit length nor perpendicular to zaxis. It must not be
    // parallel to it: the cross product would be zero, and with it both xaxis and yaxis.
    D3DXVECTOR3 xaxis = Normalized(Cross(up, zaxis));
    // Needs no normalising, being the cross product of two perpendicular unit vectors. With zaxis
    // (0, 0, 1) and up (0, 1, 0), xaxis is (1, 0, 0) and yaxis (0, 1, 0); an eye at (0, 0, -5)
    // then puts 5 in _43, so the world origin lies 5 in front.
    D3DXVECTOR3 yaxis = Cross(zaxis, xaxis);
    *out = D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0.0f, xaxis.y, yaxis.y, zaxis.y, 0.0f, xaxis.z,
                      yaxis.z, zaxis.z, 0.0f, -Dot(xaxis, eye), -Dot(yaxis, eye), -Dot(zaxis, eye),
                      1.0f);
    return out;
}

} // namespace

// ---- Matrices -----------------------------------------------------------------------------

D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* pOut) {
    *pOut = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return pOut;
}

// Compares exactly, with no tolerance: a matrix multiplied by its computed inverse may fail
// through rounding. A NaN element gives FALSE, while -0 counts as 0.
BOOL WINAPI D3DXMatrixIsIdentity(const D3DXMATRIX* pM) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (pM->m[r][c] != (r == c ? 1.0f : 0.0f)) return FALSE;
    return TRUE;
}

// With row vectors the product applies pM1 first and pM2 second.
D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1,
                                      const D3DXMATRIX* pM2) {
    // Collected in a local because pOut may be pM1 or pM2, as in D3DXMatrixRotationYawPitchRoll;
    // writing directly would spoil elements still to be read.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = pM1->m[i][0] * pM2->m[0][j] + pM1->m[i][1] * pM2->m[1][j] +
                        pM1->m[i][2] * pM2->m[2][j] + pM1->m[i][3] * pM2->m[3][j];
    *pOut = r;
    return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM) {
    // Transposing in place without this copy would overwrite _12 before it is read for _21.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = pM->m[j][i];
    *pOut = r;
    return pOut;
}

namespace {

// Cofactors of the 4x4 matrix, laid out as the adjugate (already transposed): inverse = adj / det.
// Worked in double so that the projection matrices' wide range of magnitudes (1/near against
// far) loses nothing before the single-precision result is stored.
void Adjugate(const D3DXMATRIX& a, double adj[4][4]) {
    // Flat copy in row order, so m[row * 4 + column] is the element: m[4] is _21 and m[12] is _41.
    double m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = (&a._11)[i];
    double* inv = &adj[0][0];
    // Each entry is the signed 3x3 determinant left after striking one row and one column. This
    // one strikes the first of each; for a scaling by (2, 3, 4) it is 3 * 4 * 1 = 12, the
    // determinant is 2 * 12 = 24, and the inverse's _11 is 12 / 24 = 0.5.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] +
             m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    // inv[4] is adj[1][0] but holds the cofactor of _12: this is where the transposition happens.
    // Entries 0, 4, 8 and 12 belong to the matrix's first row and are the four that Determinant
    // uses.
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
             m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] +
             m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
              m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    // Entries 1, 5, 9 and 13 are the cofactors of the second row, so no element m[4] to m[7]
    // appears in them.
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
             m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] +
             m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] -
             m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] +
              m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    // Cofactors of the third row, which leave out m[8] to m[11].
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] -
             m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] +
              m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] -
              m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    // Cofactors of the fourth row. When the fourth column is (0, 0, 0, 1), every term of inv[3],
    // inv[7] and inv[11] contains a zero, so the inverse of such a matrix keeps that column.
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] -
             m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
}

} // namespace

namespace {

// Expands along the first row, so adj must come from Adjugate on this same matrix. The cofactors
// of that row sit in adj's first column because adj is transposed.
double Determinant(const D3DXMATRIX& m, const double adj[4][4]) {
    return double(m._11) * adj[0][0] + double(m._12) * adj[1][0] + double(m._13) * adj[2][0] +
           double(m._14) * adj[3][0];
}

} // namespace

FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* pM) {
    double adj[4][4];
    Adjugate(*pM, adj);
    // Rounded to float only here. A determinant too small for a float becomes 0, although
    // D3DXMatrixInverse, which tests the double, can still invert the matrix.
    return static_cast<float>(Determinant(*pM, adj));
}

D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* pOut, FLOAT* pDeterminant, const D3DXMATRIX* pM) {
    double adj[4][4];
    Adjugate(*pM, adj);
    double det = Determinant(*pM, adj);
    // Only an exact zero counts as singular, so nearly singular matrices are still inverted. The
    // finite test catches NaN or infinite elements. On this path pOut is left untouched, and the
    // null return is the sign of failure.
    if (det == 0.0 || !std::isfinite(det)) {
        if (pDeterminant) *pDeterminant = 0.0f;
        return nullptr;
    }
    if (pDeterminant) *pDeterminant = static_cast<float>(det);
    // Scaling stays in double, and each element is rounded once on storing. pOut may be pM, since
    // adj is complete by now.
    double scale = 1.0 / det;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            pOut->m[i][j] = static_cast<float>(adj[i][j] * scale);
    return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* pOut, FLOAT sx, FLOAT sy, FLOAT sz) {
    *pOut = D3DXMATRIX(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
    return pOut;
}

// The offset sits in the fourth row because vectors are rows: it is multiplied by w, so points
// with w = 1 move and directions with w = 0 do not.
D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* pOut, FLOAT x, FLOAT y, FLOAT z) {
    *pOut = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
    return pOut;
}

// Angles are in radians. A positive one turns +y towards +z: at a quarter turn (0, 1, 0) picks out
// the second row, (0, c, s), which is (0, 0, 1).
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* pOut, FLOAT Angle) {
    float c = std::cos(Angle), s = std::sin(Angle);
    *pOut = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
    return pOut;
}

// A positive angle turns +z towards +x, which is why the minus sign is in the first row here and
// not in the third.
D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* pOut, FLOAT Angle) {
    float c = std::cos(Angle), s = std::sin(Angle);
    *pOut = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
    return pOut;
}

// A positive angle turns +x towards +y.
D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* pOut, FLOAT Angle) {
    float c = std::cos(Angle), s = std::sin(Angle);
    *pOut = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* pOut, const D3DXVECTOR3* pV, FLOAT Angle) {
    // The formula needs a unit axis. With (0, 0, 1) it reduces to D3DXMatrixRotationZ; a zero axis
    // stays zero and leaves cos(Angle) on the first three diagonal elements, which is not a
    // rotation.
    D3DXVECTOR3 v = Normalized(*pV);
    float c = std::cos(Angle), s = std::sin(Angle), t = 1.0f - c;
    *pOut = D3DXMATRIX(t * v.x * v.x + c, t * v.x * v.y + s * v.z, t * v.x * v.z - s * v.y, 0,
                       t * v.x * v.y - s * v.z, t * v.y * v.y + c, t * v.y * v.z + s * v.x, 0,
                       t * v.x * v.z + s * v.y, t * v.y * v.z - s * v.x, t * v.z * v.z + c, 0, 0, 0,
                       0, 1);
    return pOut;
}

// Roll about z first, then pitch about x, then yaw about y.
D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, FLOAT Yaw, FLOAT Pitch,
                                                  FLOAT Roll) {
    D3DXMATRIX roll, pitch, yaw;
    D3DXMatrixRotationZ(&roll, Roll);
    D3DXMatrixRotationX(&pitch, Pitch);
    D3DXMatrixRotationY(&yaw, Yaw);
    D3DXMatrixMultiply(pOut, &roll, &pitch);
    // Using pOut as input and output works because D3DXMatrixMultiply finishes its local result
    // before storing it.
    return D3DXMatrixMultiply(pOut, pOut, &yaw);
}

D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye,
                                      const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp) {
    D3DXVECTOR3 eye = *pEye, up = *pUp;
    // The z axis points from the eye to the target, so visible points have positive z. The eye and
    // target must differ, or all three axes come out zero.
    return ViewFromAxes(pOut, eye, Normalized(*pAt - eye), up);
}

D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye,
                                      const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp) {
    D3DXVECTOR3 eye = *pEye, up = *pUp;
    // The reverse direction, from the target to the eye: visible points have negative z.
    return ViewFromAxes(pOut, eye, Normalized(eye - *pAt), up);
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT Aspect, FLOAT zn,
                                              FLOAT zf) {
    // Half the vertical angle sets the scale: 90 degrees gives 1 / tan(45 degrees) = 1, and an
    // Aspect of 4/3 then makes xscale 0.75.
    float yscale = 1.0f / std::tan(fovy / 2.0f);
    float xscale = yscale / Aspect;
    // Maps depth zn to 0 and zf to 1 after the division by w, which equals z because _34 is 1.
    // With zn = 1 and zf = 100, q is about 1.0101: z = 1 gives q - q = 0, and z = 100 gives
    // (101.01 - 1.01) / 100 = 1. zn and zf must differ.
    float q = zf / (zf - zn);
    *pOut = D3DXMATRIX(xscale, 0, 0, 0, 0, yscale, 0, 0, 0, 0, q, 1, 0, 0, -zn * q, 0);
    return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT Aspect, FLOAT zn,
                                              FLOAT zf) {
    float yscale = 1.0f / std::tan(fovy / 2.0f);
    float xscale = yscale / Aspect;
    // The denominator is turned round and _34 is -1, so w is -z. Depth still runs from 0 at z =
    // -zn to 1 at z = -zf.
    float q = zf / (zn - zf);
    *pOut = D3DXMATRIX(xscale, 0, 0, 0, 0, yscale, 0, 0, 0, 0, q, -1, 0, 0, zn * q, 0);
    return pOut;
}

// w and h are the size of the view at the near plane: x = w / 2 at z = zn gives zn / zn = 1, the
// right edge.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
    float q = zf / (zf - zn);
    *pOut = D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, q, 1, 0, 0, -zn * q, 0);
    return pOut;
}

// w stays 1, so size does not change with distance. With zn = 1 and zf = 101, z = 1 gives 0.01 -
// 0.01 = 0 and z = 101 gives 1.01 - 0.01 = 1.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
    *pOut =
        D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
    return pOut;
}

// Maps l to -1, r to 1, b to -1 and t to 1. For l = 0 and r = 640 the x scale is 1/320 and the
// offset -1. Passing b = 480 and t = 0 flips y, so that 0 is the top edge, as in screen
// coordinates.
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t,
                                              FLOAT zn, FLOAT zf) {
    *pOut = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0,
                       (l + r) / (l - r), (t + b) / (b - t), zn / (zn - zf), 1);
    return pOut;
}

// ---- Vectors ------------------------------------------------------------------------------

FLOAT WINAPI D3DXVec2Length(const D3DXVECTOR2* pV) {
    return std::sqrt(D3DXVec2LengthSq(pV));
}
FLOAT WINAPI D3DXVec2LengthSq(const D3DXVECTOR2* pV) {
    return pV->x * pV->x + pV->y * pV->y;
}
FLOAT WINAPI D3DXVec2Dot(const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2) {
    return pV1->x * pV2->x + pV1->y * pV2->y;
}
D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV) {
    // Taken before pOut is written, as the two may be the same vector.
    float length = D3DXVec2Length(pV);
    *pOut = length == 0.0f ? D3DXVECTOR2(0, 0) : *pV / length;
    return pOut;
}

FLOAT WINAPI D3DXVec3Length(const D3DXVECTOR3* pV) {
    return std::sqrt(Dot(*pV, *pV));
}
// Skips the square root; enough for comparing lengths.
FLOAT WINAPI D3DXVec3LengthSq(const D3DXVECTOR3* pV) {
    return Dot(*pV, *pV);
}
FLOAT WINAPI D3DXVec3Dot(const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
    return Dot(*pV1, *pV2);
}
D3DXVECTOR3* WINAPI D3DXVec3Cross(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1,
                                  const D3DXVECTOR3* pV2) {
    *pOut = Cross(*pV1, *pV2);
    return pOut;
}
D3DXVECTOR3* WINAPI D3DXVec3Add(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
    *pOut = *pV1 + *pV2;
    return pOut;
}
D3DXVECTOR3* WINAPI D3DXVec3Subtract(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1,
                                     const D3DXVECTOR3* pV2) {
    *pOut = *pV1 - *pV2;
    return pOut;
}
D3DXVECTOR3* WINAPI D3DXVec3Scale(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, FLOAT s) {
    *pOut = *pV * s;
    return pOut;
}
// s = 0 gives pV1 and s = 1 gives pV2, up to rounding. s is not clamped, so values outside 0 to 1
// extrapolate. From 2 to 10 with s = 0.25: 2 + 8 * 0.25 = 4.
D3DXVECTOR3* WINAPI D3DXVec3Lerp(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2,
                                 FLOAT s) {
    *pOut = *pV1 + (*pV2 - *pV1) * s;
    return pOut;
}
// Works on each component separately, so the result may equal neither input, as for the corner of
// a bounding box. fmin returns the other number when one is NaN.
D3DXVECTOR3* WINAPI D3DXVec3Minimize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1,
                                     const D3DXVECTOR3* pV2) {
    *pOut = D3DXVECTOR3(std::fmin(pV1->x, pV2->x), std::fmin(pV1->y, pV2->y),
                        std::fmin(pV1->z, pV2->z));
    return pOut;
}
D3DXVECTOR3* WINAPI D3DXVec3Maximize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1,
                                     const D3DXVECTOR3* pV2) {
    *pOut = D3DXVECTOR3(std::fmax(pV1->x, pV2->x), std::fmax(pV1->y, pV2->y),
                        std::fmax(pV1->z, pV2->z));
    return pOut;
}
D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV) {
    *pOut = Normalized(*pV);
    return pOut;
}
D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV,
                                      const D3DXMATRIX* pM) {
    // w = 1 makes the fourth row, the translation, count in full.
    D3DXVECTOR4 v(pV->x, pV->y, pV->z, 1.0f);
    return D3DXVec4Transform(pOut, &v, pM);
}
// Divides by the transformed w, which projection matrices need; for a matrix whose fourth column
// is (0, 0, 0, 1), w is 1 and the division changes nothing. A point whose w comes out 0 has no
// finite result.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV,
                                           const D3DXMATRIX* pM) {
    D3DXVECTOR4 r;
    D3DXVec3Transform(&r, pV, pM);
    *pOut = D3DXVECTOR3(r.x / r.w, r.y / r.w, r.z / r.w);
    return pOut;
}
// Leaves out the fourth row, as if w were 0, so translation has no effect. The result is not
// normalised again, and under uneven scaling surface normals need the inverse transpose passed as
// pM.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV,
                                            const D3DXMATRIX* pM) {
    D3DXVECTOR3 v = *pV;
    *pOut = D3DXVECTOR3(v.x * pM->_11 + v.y * pM->_21 + v.z * pM->_31,
                        v.x * pM->_12 + v.y * pM->_22 + v.z * pM->_32,
                        v.x * pM->_13 + v.y * pM->_23 + v.z * pM->_33);
    return pOut;
}

FLOAT WINAPI D3DXVec4Length(const D3DXVECTOR4* pV) {
    return std::sqrt(D3DXVec4LengthSq(pV));
}
FLOAT WINAPI D3DXVec4LengthSq(const D3DXVECTOR4* pV) {
    return D3DXVec4Dot(pV, pV);
}
// w counts like the other components, and so also in the length and normalising functions built on
// this.
FLOAT WINAPI D3DXVec4Dot(const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2) {
    return pV1->x * pV2->x + pV1->y * pV2->y + pV1->z * pV2->z + pV1->w * pV2->w;
}
D3DXVECTOR4* WINAPI D3DXVec4Add(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2) {
    *pOut = *pV1 + *pV2;
    return pOut;
}
D3DXVECTOR4* WINAPI D3DXVec4Subtract(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1,
                                     const D3DXVECTOR4* pV2) {
    *pOut = *pV1 - *pV2;
    return pOut;
}
D3DXVECTOR4* WINAPI D3DXVec4Scale(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, FLOAT s) {
    *pOut = *pV * s;
    return pOut;
}
// Interpolates w too, and like the three-component version does not clamp s.
D3DXVECTOR4* WINAPI D3DXVec4Lerp(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2,
                                 FLOAT s) {
    *pOut = *pV1 + (*pV2 - *pV1) * s;
    return pOut;
}
D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV) {
    float length = D3DXVec4Length(pV);
    *pOut = length == 0.0f ? D3DXVECTOR4(0, 0, 0, 0) : *pV / length;
    return pOut;
}
// Each result component is the vector dotted with one column of the matrix; there is no division
// by w. With a translation of (5, 0, 0), (1, 2, 3, 1) gives x = 1 + 5 = 6, while with w = 0 x
// stays 1.
D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV,
                                      const D3DXMATRIX* pM) {
    D3DXVECTOR4 v = *pV;
    *pOut = D3DXVECTOR4(v.x * pM->_11 + v.y * pM->_21 + v.z * pM->_31 + v.w * pM->_41,
                        v.x * pM->_12 + v.y * pM->_22 + v.z * pM->_32 + v.w * pM->_42,
                        v.x * pM->_13 + v.y * pM->_23 + v.z * pM->_33 + v.w * pM->_43,
                        v.x * pM->_14 + v.y * pM->_24 + v.z * pM->_34 + v.w * pM->_44);
    return pOut;
}
