#pragma once
// The one lock under which every Cairo and Pango call of the process is made
// (internal to host/canvas).
//
// Cairo 1.16 and Pango are not safe for drawing on several threads at once,
// even with a surface and a context per thread: cairo_scaled_font_destroy
// holds a font's own mutex while it waits for the global scaled-font map
// mutex, and a font lookup holds the map mutex while it waits for a font's, so
// two threads drawing text can deadlock. Hence this process-wide lock, the
// one piece of global mutable state of the canvas that the libraries' own
// global state forces. It covers only those calls: the caller's geometry and
// the PNG encoding of the finished pixels run outside it, in parallel.
//
// A function that calls Cairo or Pango takes a `const DrawingLock&`, so it
// cannot be reached without one; the few entry points (painting a figure,
// naming the font a text resolves to) take the lock and pass it down. No
// Cairo or Pango handle outlives the lock it was made under.
#include <mutex>

namespace korvu::host::canvas::detail {

class DrawingLock {
  public:
    DrawingLock();
    ~DrawingLock() = default;
    DrawingLock(const DrawingLock&) = delete;
    DrawingLock& operator=(const DrawingLock&) = delete;

  private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace korvu::host::canvas::detail
