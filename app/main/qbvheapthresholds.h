// The C library's heap, held to fixed thresholds for the program's life.
#pragma once

// To call first in main(), before any thread. glibc by default raises the
// size below which its arenas keep freed memory each time a big block is
// freed (the capture pool's buffers raise it to several MiB): every thread a
// run makes and ends then leaves its arena at its peak, and the program
// holds a little more after every run. Fixed thresholds keep what a thread
// frees at the top of its arena going back to the system; a few arenas,
// shared by the threads, keep threads made anew from taking arenas that
// others left at their peak.
void qbvHoldHeapThresholds();
