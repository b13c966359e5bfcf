// The input observer's cost per event: naming the key, reading the
// foreground window and sending the record.

#include <benchmark/benchmark.h>

#include "platform/sim/sim_platform.h"
#include "recorder/input/hooks.h"

namespace sarvik::recorder {
namespace {

struct Running {
  platform::SimPlatform sim;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::optional<InputObserver> observer;
  // Bounded, so the untouched queues stay small.
  std::pair<Sender<KeyMessage>, Receiver<KeyMessage>> keys = make_channel<KeyMessage>(1024);
  std::pair<Sender<MouseEvent>, Receiver<MouseEvent>> mice = make_channel<MouseEvent>(1024);

  Running() {
    sim.add_window({.id = 7, .pid = 4242, .rect = {0, 0, 100, 100}});
    sim.set_foreground(7);
    observer.emplace(sim.platform());
    observer->start_hook_thread(keys.first, mice.first, running);
  }
  ~Running() {
    running->store(false);
    observer.reset();
  }
};

void BM_KeyboardHookProc(benchmark::State& state) {
  Running r;
  const platform::RawKeyEvent down{0x41, 0x1E, true, {}};
  const platform::RawKeyEvent up{0x41, 0x1E, false, {}};
  for (auto _ : state) {
    r.observer->keyboard_hook_proc(down);
    r.observer->keyboard_hook_proc(up);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_KeyboardHookProc);

void BM_MouseHookProc(benchmark::State& state) {
  Running r;
  const platform::RawMouseEvent click{platform::MouseButton::left, false, {10, 20}, 0, {}};
  for (auto _ : state) r.observer->mouse_hook_proc(click);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MouseHookProc);

}  // namespace
}  // namespace sarvik::recorder

BENCHMARK_MAIN();
