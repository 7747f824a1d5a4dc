#pragma once

#include <memory>

namespace MapEngine
{

class TileTask;

// Where loaded tile tasks go to be built; all that the tile manager knows of the tile workers.
// enqueue may be called from any thread.
class TileTaskQueue
{
public:
    virtual void enqueue(std::shared_ptr<TileTask> task) = 0;
    virtual ~TileTaskQueue() = default;
};

} // namespace MapEngine
