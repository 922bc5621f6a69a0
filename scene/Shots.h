// Shots: small globes that fly in straight lines until they leave a box around the map.
#pragma once

#include "d3d8.h"
#include "d3dx8.h"

class Shot {
  public:
    Shot();

    // 0 when the slot was free and now flies, -1 when it was already flying.
    int Fire(const D3DXVECTOR4& position, const D3DXVECTOR4& velocity);
    // -1 for a free slot, 0 when the shot moved and is still inside the box, 1 when it left the
    // box and the slot was freed.
    int Update(DWORD elapsedMs);
    void Reset();
    int IsActive() const { return active; }
    const D3DXVECTOR4* Position() const { return &position; }
    const D3DXVECTOR4* Velocity() const { return &velocity; }
    void Draw(IDirect3DDevice8* device, const D3DXMATRIX& viewProjection);
    void DrawGeometry(IDirect3DDevice8* device);

  private:
    int active;
    D3DXVECTOR4 position;
    D3DXVECTOR4 velocity;
};

class ShotList {
  public:
    static constexpr int kSlotCount = 10;

    // 0 when a slot took the shot, -1 when all ten fly.
    int Fire(const D3DXVECTOR4& position, const D3DXVECTOR4& velocity);
    void UpdateAll(DWORD elapsedMs);
    void DrawAll(IDirect3DDevice8* device, const D3DXMATRIX& viewProjection);
    void ResetAll();
    int Count() const { return kSlotCount; }
    int IsActive(int index) const { return shots[index].IsActive(); }
    const D3DXVECTOR4* Position(int index) const { return shots[index].Position(); }
    const D3DXVECTOR4* Velocity(int index) const { return shots[index].Velocity(); }
    void DrawGeometry(int index, IDirect3DDevice8* device) { shots[index].DrawGeometry(device); }

  private:
    Shot shots[kSlotCount];
};

extern ShotList g_shots;
