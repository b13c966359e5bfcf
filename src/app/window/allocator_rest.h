#pragma once
// The engine's allocator (libpas, inside JavaScriptCore) gives freed memory
// back on a thread of its own, which looks for work every 100 ms and goes on
// doing so for 10 s after its last piece of it. The page asks the native side
// something every 2 seconds, and each call leaves a little memory to give
// back, so in the window's process and in its web process that thread never
// rested: ten wakes a second, each walking every thread's allocator cache,
// for as long as the window is open, one of the largest costs of an idle
// window. Each look costs about as much whatever it finds (a few
// milliseconds in the web process, whose threads hold many caches), so
// looking every 4 s costs a third of looking every second, and memory still
// goes back within seconds; what the page frees meanwhile is used again for
// what it allocates next. (Letting it sleep sooner does not help: it then
// ends, and a new thread is started for the next call's memory.)

namespace sarvik::window {

// How often the allocator's thread looks for memory to give back.
inline constexpr double kAllocatorPeriodMs = 4000;

// Sets that period in this process. False where the engine has no such
// allocator, or its setting does not look as expected (then it stays).
bool let_allocator_rest();

}  // namespace sarvik::window
