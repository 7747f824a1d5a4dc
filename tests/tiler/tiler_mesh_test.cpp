#include "tiler/tiler_mesh.h"

#include "support/capture.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace
{
std::unique_ptr<TileMeshPool> MakePool()
{
    auto pool = std::make_unique<TileMeshPool>();
    pool->Init();
    return pool;
}

bool IsEmpty(const TileMesh& mesh)
{
    return mesh.indices.Count() == 0 && mesh.positions.Count() == 0 && mesh.normals.Count() == 0 &&
           mesh.parts.Count() == 0 && !mesh.overflowed;
}
} // namespace

TEST(TileMeshArray, GrowsToTwiceThePlusOne)
{
    TileMeshArray<uint32_t> array;
    std::vector<int64_t> capacities;
    for (uint32_t i = 0; i < 8; ++i)
    {
        ASSERT_TRUE(array.Append(i * 10));
        capacities.push_back(array.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int64_t>{1, 3, 3, 7, 7, 7, 7, 15}));
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(array[i], i * 10);

    array.Clear();
    EXPECT_EQ(array.Count(), 0);
    EXPECT_EQ(array.Capacity(), 15) << "clearing keeps the storage";
}

TEST(TileMeshArray, StopsAtTheSigned32BitByteLimit)
{
    // Growth is cut to the largest block MemAlloc takes and then refused, never wrapped.
    using Indices = TileMeshArray<uint32_t>;
    using Points = TileMeshArray<glm::vec3>;
    EXPECT_EQ(Indices::kMaxCount, 536870911);
    EXPECT_EQ(Indices::GrownCapacity(268435455), 536870911);
    EXPECT_EQ(Indices::GrownCapacity(536870911), 0);
    EXPECT_EQ(Points::kMaxCount, 178956970);
    EXPECT_EQ(Points::GrownCapacity(134217727), 178956970);
    EXPECT_EQ(Points::GrownCapacity(178956970), 0);
    EXPECT_LE(Points::kMaxCount * static_cast<int64_t>(sizeof(glm::vec3)), 2147483647);
}

TEST(TileMeshArray, PartsKeepTheirMaterialsWhenGrowing)
{
    TileMesh mesh;
    for (uint32_t i = 0; i < 5; ++i)
    {
        TileMeshPart part;
        part.material.albedo = glm::vec3(static_cast<float>(i));
        part.material.roughness = 0.5f;
        part.firstIndex = i * 3;
        part.endIndex = i * 3 + 3;
        ASSERT_TRUE(mesh.AppendPart(part));
    }
    ASSERT_EQ(mesh.parts.Count(), 5);
    for (uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(mesh.parts[i].material.albedo, glm::vec3(static_cast<float>(i)));
        EXPECT_EQ(mesh.parts[i].endIndex, i * 3 + 3);
        // The copy carries bindings to its own members.
        SceneDesc::MaterialDesc expected;
        expected.albedo = glm::vec3(static_cast<float>(i));
        expected.roughness = 0.5f;
        EXPECT_TRUE(mesh.parts[i].material == expected);
    }
    mesh.Release();
}

TEST(TileMesh, ComputeNormalsGivesEveryPositionANormal)
{
    TileMesh mesh;
    // A triangle facing up in (x, height, y), and one position no triangle uses.
    for (glm::vec3 p : {glm::vec3(0, 0, 0), glm::vec3(0, 0, 1), glm::vec3(1, 0, 0), glm::vec3(3, 3, 3)})
        mesh.AppendPosition(p);
    for (uint32_t i : {0u, 1u, 2u})
        mesh.AppendIndex(i);
    ASSERT_TRUE(mesh.ComputeNormals());
    ASSERT_EQ(mesh.normals.Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(mesh.normals[i], glm::vec3(0, 1, 0));
    mesh.Release();
}

TEST(TileMeshPool, HandsOutSlotsInOrderUntilExhausted)
{
    auto pool = MakePool();
    std::vector<TileMesh*> meshes;
    for (uint32_t i = 0; i < TileMeshPool::kSlotCount; ++i)
    {
        TileMesh* mesh = pool->Acquire();
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(IsEmpty(*mesh));
        meshes.push_back(mesh);
    }
    const auto stride = reinterpret_cast<char*>(meshes[1]) - reinterpret_cast<char*>(meshes[0]);
    EXPECT_GT(stride, 0);
    for (size_t i = 1; i < meshes.size(); ++i)
        EXPECT_EQ(reinterpret_cast<char*>(meshes[i]) - reinterpret_cast<char*>(meshes[i - 1]), stride);
    EXPECT_EQ(TileMeshPool::HeadIndex(pool->Head()), TileMeshPool::emptyIndex);

    {
        LogCapture log;
        EXPECT_EQ(pool->Acquire(), nullptr);
        EXPECT_NE(log.Text().find("all 1024 meshes are in use"), std::string::npos);
    }

    pool->Release(meshes[1023]);
    EXPECT_EQ(TileMeshPool::HeadIndex(pool->Head()), 1023u);
    EXPECT_EQ(pool->Acquire(), meshes[1023]);
    LogCapture quiet;
    EXPECT_EQ(pool->Acquire(), nullptr);
}

TEST(TileMeshPool, ReleasedMeshComesBackEmptyWithItsStorage)
{
    auto pool = MakePool();
    TileMesh* mesh = pool->Acquire();
    for (uint32_t i = 0; i < 10; ++i)
    {
        mesh->AppendIndex(i);
        mesh->AppendPosition(glm::vec3(static_cast<float>(i)));
        mesh->AppendNormal(glm::vec3(0, 1, 0));
    }
    mesh->AppendPart(TileMeshPart());
    mesh->overflowed = true;
    const uint32_t* storage = mesh->indices.Data();

    pool->Release(mesh);
    TileMesh* again = pool->Acquire();
    ASSERT_EQ(again, mesh);
    EXPECT_TRUE(IsEmpty(*again));
    EXPECT_EQ(again->indices.Capacity(), 15);
    EXPECT_EQ(again->indices.Data(), storage);
    EXPECT_EQ(again->parts.Capacity(), 1);
}

// Every exchange advances the tag, also through an emptied list, so no head word comes back.
TEST(TileMeshPool, TagsNeverRepeat)
{
    auto pool = MakePool();
    EXPECT_EQ(pool->Head(), 0u);
    std::vector<uint64_t> heads{pool->Head()};
    std::vector<TileMesh*> held;
    for (int i = 0; i < 3000; ++i)
    {
        // Runs the list dry every so often.
        if (i % 1000 == 999)
        {
            while (TileMesh* mesh = pool->Acquire())
                held.push_back(mesh);
            heads.push_back(pool->Head());
            for (TileMesh* mesh : held)
                pool->Release(mesh);
            held.clear();
        }
        TileMesh* mesh = pool->Acquire();
        heads.push_back(pool->Head());
        pool->Release(mesh);
        heads.push_back(pool->Head());
    }
    for (size_t i = 1; i < heads.size(); ++i)
        ASSERT_GT(TileMeshPool::HeadTag(heads[i]), TileMeshPool::HeadTag(heads[i - 1])) << "exchange " << i;
}

namespace
{
// Stalls the first Acquire that reaches the hook, between reading its next link and its exchange,
// until the test lets it go.
struct AcquireStall
{
    std::atomic<bool> armed{true};
    Gate stalled;
    Gate resume;

    static void Hook(void* user)
    {
        auto* stall = static_cast<AcquireStall*>(user);
        if (!stall->armed.exchange(false))
            return;
        stall->stalled.Open();
        stall->resume.Wait();
    }
};
} // namespace

// The ABA case, made deterministic: a thread stalls in Acquire holding slot 0's link to slot 1;
// meanwhile slot 1 is taken and kept and slot 0 goes out and comes back until the head word would
// equal the one the stalled thread read (255 exchanges with an 8-bit tag). Its exchange must then
// fail and read the list again, or it would hand out slot 1 a second time.
TEST(TileMeshPool, StalledAcquireNeverTakesAStaleLink)
{
    auto pool = MakePool();
    AcquireStall stall;
    pool->SetAcquireStallHook(&AcquireStall::Hook, &stall);
    const uint64_t seen = pool->Head();
    TileMesh* stalledMesh = nullptr;
    std::thread stalled([&] { stalledMesh = pool->Acquire(); });
    ASSERT_TRUE(stall.stalled.Wait());

    TileMesh* first = pool->Acquire();
    TileMesh* kept = pool->Acquire();
    pool->Release(first);
    for (int i = 0; i < (1 << 16) && pool->Head() != seen; ++i)
    {
        ASSERT_EQ(pool->Acquire(), first);
        pool->Release(first);
    }
    stall.resume.Open();
    stalled.join();

    TileMesh* next = pool->Acquire();
    EXPECT_EQ(stalledMesh, first);
    EXPECT_NE(next, kept) << "one mesh handed to two holders";
    std::set<TileMesh*> distinct{stalledMesh, kept, next};
    EXPECT_EQ(distinct.size(), 3u);
    pool->SetAcquireStallHook(nullptr, nullptr);
}

TEST(TileMeshPool, IgnoresNullAndForeignMeshes)
{
    auto pool = MakePool();
    TileMesh* first = pool->Acquire();
    uint64_t head = pool->Head();
    pool->Release(nullptr);
    EXPECT_EQ(pool->Head(), head);

    TileMesh stranger;
    LogCapture log;
    pool->Release(&stranger);
    pool->Release(reinterpret_cast<TileMesh*>(reinterpret_cast<char*>(first) + 4));
    EXPECT_EQ(pool->Head(), head);
    EXPECT_EQ(log.entries.size(), 2u);
}

TEST(TileMeshPool, ConcurrentAcquireAndRelease)
{
    // Eight threads take and give back meshes as fast as they can; a mesh held by two threads at
    // once would show up as a foreign mark in it.
    auto pool = MakePool();
    constexpr int kThreads = 8;
    constexpr int kRounds = 5000;
    std::promise<void> start;
    std::shared_future<void> gate = start.get_future().share();
    std::vector<std::future<int>> results;
    for (int t = 0; t < kThreads; ++t)
    {
        results.push_back(std::async(std::launch::async, [&pool, gate, t] {
            gate.wait();
            int faults = 0;
            TileMesh* held[3];
            for (int round = 0; round < kRounds; ++round)
            {
                int count = 1 + (round + t) % 3;
                for (int k = 0; k < count; ++k)
                {
                    held[k] = pool->Acquire();
                    if (held[k] == nullptr || held[k]->indices.Count() != 0)
                    {
                        ++faults;
                        count = k;
                        break;
                    }
                    held[k]->AppendIndex(static_cast<uint32_t>(t));
                }
                for (int k = 0; k < count; ++k)
                {
                    if (held[k]->indices.Count() != 1 || held[k]->indices[0] != static_cast<uint32_t>(t))
                        ++faults;
                    pool->Release(held[k]);
                }
            }
            return faults;
        }));
    }
    start.set_value();
    for (auto& result : results)
        EXPECT_EQ(result.get(), 0);

    std::set<TileMesh*> distinct;
    for (uint32_t i = 0; i < TileMeshPool::kSlotCount; ++i)
    {
        TileMesh* mesh = pool->Acquire();
        ASSERT_NE(mesh, nullptr);
        distinct.insert(mesh);
    }
    EXPECT_EQ(distinct.size(), TileMeshPool::kSlotCount);
    LogCapture quiet;
    EXPECT_EQ(pool->Acquire(), nullptr);
}
