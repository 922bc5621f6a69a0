#include <d3dx8.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

void ExpectMatrixNear(const D3DXMATRIX& expected, const D3DXMATRIX& actual, float tolerance) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(expected.m[r][c], actual.m[r][c], tolerance) << "row " << r << " col " << c;
}

TEST(D3DXMath, LookAtOfTheCameraFirstPlacement) {
    // The eye orbits the target at distance 5, pitch pi/10: the forward axis is
    // (0, -sin(pi/10), -cos(pi/10)), right is -x, and the target lands at (0, 0, 5).
    D3DXVECTOR3 eye(0.0f, 2.045085f, 4.7552826f), at(0.0f, 0.5f, 0.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMATRIX view;
    ASSERT_EQ(&view, D3DXMatrixLookAtLH(&view, &eye, &at, &up));
    const float s = 0.30901699f, c = 0.95105652f;
    D3DXMATRIX expected(-1, 0, 0, 0,  //
                        0, c, -s, 0,  //
                        0, -s, -c, 0, //
                        0, -0.47552826f, 5.1545085f, 1);
    ExpectMatrixNear(expected, view, 2e-6f);

    D3DXVECTOR4 target(0.0f, 0.5f, 0.0f, 1.0f), inView;
    D3DXVec4Transform(&inView, &target, &view);
    EXPECT_NEAR(0.0f, inView.x, 1e-6f);
    EXPECT_NEAR(0.0f, inView.y, 1e-6f);
    EXPECT_NEAR(5.0f, inView.z, 1e-5f);
    EXPECT_FLOAT_EQ(1.0f, inView.w);
}

TEST(D3DXMath, PerspectiveFovOfTheEffect) {
    float fov;
    const unsigned bits = 0x3f860a92; // pi/3 in single precision
    std::memcpy(&fov, &bits, sizeof fov);
    D3DXMATRIX proj;
    D3DXMatrixPerspectiveFovLH(&proj, fov, 1.0f, 0.01f, 100.0f);
    const float cot = 1.7320508f, q = 100.0f / 99.99f;
    D3DXMATRIX expected(cot, 0, 0, 0, 0, cot, 0, 0, 0, 0, q, 1, 0, 0, -0.01f * q, 0);
    ExpectMatrixNear(expected, proj, 1e-6f);

    // Points on the near and far planes map to depth 0 and 1 after the divide.
    for (float z : {0.01f, 100.0f}) {
        D3DXVECTOR4 p(0.0f, 0.0f, z, 1.0f), clip;
        D3DXVec4Transform(&clip, &p, &proj);
        EXPECT_NEAR(z == 100.0f ? 1.0f : 0.0f, clip.z / clip.w, 1e-5f);
    }
}

TEST(D3DXMath, MatrixTimesInverseIsIdentity) {
    D3DXVECTOR3 eye(1.5f, 2.045085f, 4.7552826f), at(0.2f, 0.5f, -0.3f), up(0.0f, 1.0f, 0.0f);
    D3DXMATRIX view, proj, viewProj, inverse, product, identity;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 3, 1.0f, 0.01f, 100.0f);
    D3DXMatrixMultiply(&viewProj, &view, &proj);
    float det = 0.0f;
    ASSERT_EQ(&inverse, D3DXMatrixInverse(&inverse, &det, &viewProj));
    EXPECT_NEAR(D3DXMatrixDeterminant(&viewProj), det, std::fabs(det) * 1e-5f);
    // The inverse of the projection holds entries near 1/near = 100, so the products carry
    // sums of terms near 500: a few float steps of that size.
    D3DXMatrixMultiply(&product, &viewProj, &inverse);
    D3DXMatrixIdentity(&identity);
    ExpectMatrixNear(identity, product, 1e-3f);
    D3DXMatrixMultiply(&product, &inverse, &viewProj);
    ExpectMatrixNear(identity, product, 1e-3f);

    // A well-conditioned placement inverts to float precision.
    D3DXMATRIX rot, move, scale, world;
    D3DXMatrixRotationYawPitchRoll(&rot, 0.3f, -1.1f, 2.0f);
    D3DXMatrixTranslation(&move, 3.0f, -2.0f, 0.5f);
    D3DXMatrixScaling(&scale, 2.0f, 0.5f, 1.5f);
    world = scale * rot * move;
    D3DXMATRIX worldInverse;
    D3DXMatrixInverse(&worldInverse, nullptr, &world);
    ExpectMatrixNear(identity, world * worldInverse, 2e-6f);

    // In place: the output may be the input.
    D3DXMATRIX m = viewProj;
    D3DXMatrixInverse(&m, nullptr, &m);
    ExpectMatrixNear(inverse, m, 1e-6f);
}

TEST(D3DXMath, SingularMatrixHasNoInverse) {
    D3DXMATRIX flat, out;
    D3DXMatrixScaling(&flat, 1.0f, 0.0f, 1.0f);
    float det = 7.0f;
    EXPECT_EQ(nullptr, D3DXMatrixInverse(&out, &det, &flat));
    EXPECT_EQ(0.0f, det);
}

TEST(D3DXMath, RowVectorsAndProductOrder) {
    // A * B applies A first: translate then rotate a quarter turn about z.
    D3DXMATRIX t, r, tr, rt;
    D3DXMatrixTranslation(&t, 1.0f, 0.0f, 0.0f);
    D3DXMatrixRotationZ(&r, D3DX_PI / 2);
    D3DXMatrixMultiply(&tr, &t, &r);
    rt = r * t;
    D3DXVECTOR4 origin(0, 0, 0, 1), a, b;
    D3DXVec4Transform(&a, &origin, &tr);
    D3DXVec4Transform(&b, &origin, &rt);
    EXPECT_NEAR(0.0f, a.x, 1e-6f);
    EXPECT_NEAR(1.0f, a.y, 1e-6f);
    EXPECT_NEAR(1.0f, b.x, 1e-6f);
    EXPECT_NEAR(0.0f, b.y, 1e-6f);

    // Left-handed rotations: +90 degrees about y takes +z to +x; about x takes +y to +z.
    D3DXMATRIX ry, rx, ypr;
    D3DXMatrixRotationY(&ry, D3DX_PI / 2);
    D3DXMatrixRotationX(&rx, D3DX_PI / 2);
    D3DXVECTOR3 z(0, 0, 1), y(0, 1, 0), out;
    D3DXVec3TransformCoord(&out, &z, &ry);
    EXPECT_NEAR(1.0f, out.x, 1e-6f);
    D3DXVec3TransformNormal(&out, &y, &rx);
    EXPECT_NEAR(1.0f, out.z, 1e-6f);
    // Yaw-pitch-roll with only yaw is the y rotation; the axis form agrees with both.
    D3DXMatrixRotationYawPitchRoll(&ypr, D3DX_PI / 2, 0, 0);
    ExpectMatrixNear(ry, ypr, 1e-6f);
    D3DXMATRIX axis;
    D3DXVECTOR3 xAxis(2, 0, 0);
    D3DXMatrixRotationAxis(&axis, &xAxis, D3DX_PI / 2);
    ExpectMatrixNear(rx, axis, 1e-6f);

    D3DXMATRIX tt;
    D3DXMatrixTranspose(&tt, &t);
    EXPECT_EQ(1.0f, tt._14);
    EXPECT_EQ(0.0f, tt._41);
}

TEST(D3DXMath, VectorHelpers) {
    // Normalising four components includes w (the shell's aiming relies on it).
    D3DXVECTOR4 v(3, 0, 0, 4), n;
    D3DXVec4Normalize(&n, &v);
    EXPECT_FLOAT_EQ(0.6f, n.x);
    EXPECT_FLOAT_EQ(0.8f, n.w);
    D3DXVECTOR4 zero(0, 0, 0, 0);
    D3DXVec4Normalize(&n, &zero);
    EXPECT_EQ(0.0f, n.x);

    D3DXVECTOR3 a(1, 0, 0), b(0, 1, 0), c;
    D3DXVec3Cross(&c, &a, &b);
    EXPECT_EQ(D3DXVECTOR3(0, 0, 1), c);
    EXPECT_FLOAT_EQ(5.0f, D3DXVec3Length(&(c = D3DXVECTOR3(0, 3, 4))));
    D3DXVec3Normalize(&c, &c);
    EXPECT_FLOAT_EQ(0.8f, c.z);
    D3DXVec3Lerp(&c, &a, &b, 0.25f);
    EXPECT_EQ(D3DXVECTOR3(0.75f, 0.25f, 0), c);
}

} // namespace
