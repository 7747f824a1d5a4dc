/*
 * Fills and recycles tile meshes. Builders append through wrappers that remember a failed append,
 * so a build can check one flag at the end. Meshes come from a fixed pool whose free slots form a
 * linked stack; Acquire pops and Release pushes by exchanging a single head word. Init must link
 * the slots first, since the pool starts out empty.
 */
#include "tiler/tiler_mesh.h"

#include "core/log.h"
#include "tiler/geometry.h"

bool TileMesh::AppendIndex(uint32_t index)
{
    bool ok = indices.Append(index);
    // Sticky: a later append that succeeds does not clear an earlier failure.
    overflowed = overflowed || !ok;
    return ok;
}

bool TileMesh::AppendPosition(const glm::vec3& position)
{
    bool ok = positions.Append(position);
    overflowed = overflowed || !ok;
    return ok;
}

bool TileMesh::AppendNormal(const glm::vec3& normal)
{
    bool ok = normals.Append(normal);
    overflowed = overflowed || !ok;
    return ok;
}

bool TileMesh::AppendPart(const TileMeshPart& part)
{
    bool ok = parts.Append(part);
    overflowed = overflowed || !ok;
    return ok;
}

bool TileMesh::ComputeNormals()
{
    // ComputeVertexNormals gets one count for both arrays, so normals must reach the length of
    // positions first; the up vector is just a filler.
    while (normals.Count() < positions.Count())
    {
        if (!AppendNormal(glm::vec3(0.0f, 1.0f, 0.0f)))
            return false;
    }
    ComputeVertexNormals(indices.Data(), indices.Count(), positions.Data(), normals.Data(), positions.Count());
    return true;
}

void TileMesh::Reset()
{
    parts.Clear();
    normals.Clear();
    positions.Clear();
    indices.Clear();
    overflowed = false;
}

void TileMesh::Release()
{
    parts.Release();
    normals.Release();
    positions.Release();
    indices.Release();
    overflowed = false;
}

TileMeshPool::~TileMeshPool()
{
    for (uint32_t i = kSlotCount; i-- > 0;)
        slots[i].mesh.Release();
}

void TileMeshPool::Init()
{
    for (Slot& slot : slots)
        slot.mesh.Release();
    head.store(0);
    for (uint32_t i = 0; i + 1 < kSlotCount; ++i)
        slots[i].link.store(&slots[i + 1]);
    slots[kSlotCount - 1].link.store(nullptr);
}

// With tag 2 and slot 5 in previous (0x20005), index 7 gives tag 3 and slot 7: 0x30007.
uint64_t TileMeshPool::NextHead(uint64_t previous, uint64_t index)
{
    // 48 bits: at a hundred million exchanges a second the tag comes round after a month.
    return index | (((previous >> tagShift) + 1) << tagShift);
}

uint32_t TileMeshPool::SlotIndex(const TileMesh* mesh) const
{
    // Measured from the first slot's mesh, not the slot itself, so each pool mesh lies a whole
    // multiple of sizeof(Slot) away. kSlotCount is returned for any other address.
    uintptr_t base = reinterpret_cast<uintptr_t>(&slots[0].mesh);
    uintptr_t address = reinterpret_cast<uintptr_t>(mesh);
    if (address < base)
        return kSlotCount;
    uintptr_t offset = address - base;
    if (offset % sizeof(Slot) != 0 || offset / sizeof(Slot) >= kSlotCount)
        return kSlotCount;
    return static_cast<uint32_t>(offset / sizeof(Slot));
}

TileMesh* TileMeshPool::Acquire()
{
    uint64_t h = head.load();
    for (;;)
    {
        const uint32_t index = HeadIndex(h);
        if (index >= kSlotCount)
        {
            LOG_WARNING("TileMeshPool: all %u meshes are in use\n", kSlotCount);
            return nullptr;
        }
        // Another thread may take this slot and change its link meanwhile; the head's tag has then
        // advanced, the exchange fails and the stale link is dropped.
        Slot* next = slots[index].link.load();
        const uint64_t newHead = NextHead(h, next != nullptr ? static_cast<uint64_t>(next - slots) : emptyIndex);
        if (stallHook)
            stallHook(stallUser);
        // A failed exchange reloads h with the current head, so the next turn starts from fresh
        // values.
        if (head.compare_exchange_weak(h, newHead))
        {
            TileMesh* mesh = &slots[index].mesh;
            // Reset only after the exchange has made this thread the sole holder.
            mesh->Reset();
            return mesh;
        }
    }
}

void TileMeshPool::Release(TileMesh* mesh)
{
    if (mesh == nullptr)
        return;
    const uint32_t index = SlotIndex(mesh);
    if (index >= kSlotCount)
    {
        LOG_ERROR("TileMeshPool: released a mesh that is not from the pool\n");
        return;
    }

    Slot& slot = slots[index];
    uint64_t h = head.load();
    for (;;)
    {
        const uint32_t top = HeadIndex(h);
        // The link must be in place before the exchange publishes the slot. A mesh may be released
        // only once per Acquire: releasing the top slot again would link it to itself.
        slot.link.store(top < kSlotCount ? &slots[top] : nullptr);
        if (head.compare_exchange_weak(h, NextHead(h, index)))
            return;
    }
}
