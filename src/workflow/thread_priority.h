// The priority of a run's busy threads against the GUI thread.
#pragma once

namespace kd {

// Lowers the calling thread's scheduling priority (its nice value, by
// BACKGROUND_NICE) for the rest of its life. A large reply keeps the
// transfer's thread and the worker busy for seconds; on a machine with few
// cores the GUI thread would otherwise wait for its turn for longer than a
// frame when it wakes. Where the scheduler groups a session's processes
// (Linux's autogroup), this weighs only against the process's own threads;
// elsewhere a download also gives way to other busy programs. Failing to
// lower it changes nothing else.
void lower_thread_priority();

}  // namespace kd
