/*
 * Gives each object, copies included, its own id from one atomic counter, so concurrent
 * construction cannot repeat one.
 */
#include "velk/core/Object.h"

#include <atomic>

namespace velk {
namespace {
std::atomic<uint64_t> g_nextId{1};
}
Object::Object() : _instanceId(g_nextId.fetch_add(1)) {}
Object::Object(const Object& other)
    : std::enable_shared_from_this<Object>(),
      _name(other._name),
      _instanceId(g_nextId.fetch_add(1)) {}
Object::~Object() = default;
}  // namespace velk
