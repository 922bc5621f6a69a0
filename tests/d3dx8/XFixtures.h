// Small .x files written for the mesh loader's tests.
#pragma once

// A quad and a triangle with two materials: one by reference with a texture, one inline.
inline const char kTwoMaterials[] = R"(xof 0303txt 0032
// Templates are declared by many exporters; the reader skips them.
template Mesh {
 <3D82AB44-62DA-11cf-AB39-0020AF71E433>
 DWORD nVertices;
 array Vector vertices[nVertices];
 DWORD nFaces;
 array MeshFace faces[nFaces];
 [...]
}
Header { 1; 0; 1; }
Material Red {
 1.0;0.0;0.0;1.0;;
 5.0;
 1.0;1.0;1.0;;
 0.0;0.0;0.0;;
 TextureFilename { "textures\\red.bmp"; }
}
Mesh Shape {
 5;
 0.0;0.0;0.0;, 1.0;0.0;0.0;, 1.0;1.0;0.0;, 0.0;1.0;0.0;, 2.0;0.0;0.0;;
 2;
 4;0,1,2,3;,
 3;1,4,2;;
 MeshMaterialList {
  2; 2; 1, 0;;
  {Red}
  Material Blue { 0.0;0.0;1.0;0.5;; 1.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }
 }
 MeshTextureCoords { 5; 0.0;0.0;, 1.0;0.0;, 1.0;1.0;, 0.0;1.0;, 0.5;0.25;; }
}
)";

// Two meshes in nested frames: the inner frame scales by 2 and lifts by 5, the outer one moves
// everything by 10 along x. Only the first mesh has normals; neither has materials.
inline const char kFrames[] = R"(xof 0302txt 0032
Frame Outer {
 FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 10,0,0,1;; }
 Frame Inner {
  FrameTransformMatrix relative { 2,0,0,0, 0,2,0,0, 0,0,2,0, 0,5,0,1;; }
  Mesh Tri {
   3; 0;0;0;, 1;0;0;, 0;1;0;;
   1; 3;0,1,2;;
   MeshNormals { 2; 0;0;-1;, 0;0;1;; 1; 3;0,0,1;; }
  }
 }
 Mesh Flat { 3; 0;0;0;, 0;0;1;, 1;0;0;; 1; 3;0,1,2;; }
}
)";

// Two triangles sharing an edge, each with its own normal: the shared corners are split.
inline const char kSplitNormals[] = R"(xof 0303txt 0032
Mesh {
 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;;
 2; 3;0,1,2;, 3;0,2,3;;
 MeshNormals { 2; 0;0;-1;, 0;1;0;; 2; 3;0,0,0;, 3;1,1,1;; }
}
)";
