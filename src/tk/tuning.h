// The tuning constants of the GUI thread and the windows that follow a run,
// in one place, each with the reason for its value. They trade the time a
// window takes to show a change against the work it does per change; the
// benchmarks in bench/ measure them.
#pragma once

#include <chrono>
#include <cstddef>

namespace kd::tk::tuning {

// The least time between two redraws while changes stream in (FramePace):
// one frame of a 60 Hz display, as often as anyone can see a change.
inline constexpr std::chrono::milliseconds FRAME{16};

// After carrying out a hand-over, the GUI thread waits this long for the
// next one before it goes back to the event loop: a worker that streams
// sends its next report within microseconds, and taking it at once spares a
// round through Tcl's event queue (which wakes a third thread, Tcl's
// notifier). The GUI thread sleeps meanwhile, so waiting costs nothing; the
// worker's hand-over wakes it. A millisecond covers a worker that writes
// ten rows of a file or reads a piece of a reply between two reports, even
// on a loaded machine.
inline constexpr std::chrono::microseconds LINGER{1000};
// The most one lingering may take, so that the event loop (and a redraw)
// comes round at least four times a frame.
inline constexpr std::chrono::milliseconds LINGER_BUDGET{4};
// How long Confirm waits for the run's first report: a worker thread starts
// and reports within a fraction of a millisecond, and the report then goes
// out while the window manager maps the new progress window.
inline constexpr std::chrono::milliseconds FIRST_REPORT_WAIT{2};

// The length in bytes at which the terminal's last line is ended where its
// last display line begins. Tk lays out a whole logical line again whenever
// text is added to it, so a 90 KB line without breaks costs a quarter of a
// second per frame; 2 KB lines cost nothing noticeable and still wrap as one
// paragraph.
inline constexpr std::size_t TERMINAL_LONG_LINE = 2048;
// A resize by hand sends many sizes in a row; the terminal's text is laid
// out again once none has come for this long.
inline constexpr std::chrono::milliseconds TERMINAL_REWRAP_DELAY{150};
// The most one slice of filling the terminal may take: the answer of a frame,
// or the whole answer again after a resize, goes in slices of this length
// with the event loop served in between, so that no window waits for more
// than a frame.
inline constexpr std::chrono::milliseconds TERMINAL_SLICE{8};
// A refill empties the terminal this many lines at a time, from its end
// backwards, the clock checked after each step: the terminal's lines hold
// about TERMINAL_LONG_LINE bytes at most, so one step deletes about half a
// megabyte, a small part of a slice.
inline constexpr std::size_t TERMINAL_EMPTY_LINES = 256;
// Redrawing the terminal's scroll bar after every streamed piece costs
// several times more than the piece itself; the bar takes the newest view at
// most this often.
inline constexpr std::chrono::milliseconds SCROLL_BAR_PACE{30};
// A window is kept inside the work area once it is mapped, and again this
// long after: fluxbox places a new window itself after the map (seen up to
// some tens of milliseconds later under load), which may push its frame off
// the work area. Too short for anyone to have dragged the window meanwhile.
inline constexpr std::chrono::milliseconds PLACEMENT_SETTLE{250};

}  // namespace kd::tk::tuning
