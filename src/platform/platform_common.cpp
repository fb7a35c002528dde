// Parts of the platform layer that are the same on every OS.
#include "platform.h"

#include <atomic>

namespace zelvar {
namespace platform {

namespace {
struct SleepHookSlot {
    std::atomic<SleepHook> hook{nullptr};
    std::atomic<void*> context{nullptr};
};
SleepHookSlot g_sleepHook;
}  // namespace

void SetSleepHook(SleepHook hook, void* context) {
    g_sleepHook.context.store(context);
    g_sleepHook.hook.store(hook);
}

void SleepMilliseconds(uint32_t milliseconds) {
    SleepHook hook = g_sleepHook.hook.load();
    if (hook != nullptr) {
        hook(milliseconds, g_sleepHook.context.load());
        return;
    }
    SleepNative(milliseconds);
}

}  // namespace platform
}  // namespace zelvar
