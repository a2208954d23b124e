// The progress line of a long run: seconds done of the input's total and the speed as a multiple
// of real time, rewritten in place on standard error, shown only when standard error is a
// terminal (scripted runs, pipes and files see not one byte of it).
//   ProgressLine progress;
//   progressStart(&progress, input, bytesPerFrame);   // before the frame loop
//   progressUpdate(&progress);                         // after each frame
//   progressEnd(&progress);                            // before any later message
#ifndef VELM_COMMON_PROGRESS_H
#define VELM_COMMON_PROGRESS_H

#include <cstdint>
#include <cstdio>

struct ProgressLine {
    // configuration
    bool active;          // standard error is a terminal; nothing is ever written otherwise
    int64_t totalFrames;  // frames in the input from its size; 0 when unknown (a pipe)
    int64_t startMs;      // monotonic clock at progressStart, milliseconds
    // persistent state
    int64_t framesDone;  // 20 ms frames finished so far
    int64_t lastDrawMs;  // monotonic time of the last redraw; -1 before the first
    int drawnLength;     // characters of the line now on the terminal, 0 when none
};

// Decides whether the line is shown and takes the total from the size of input (a regular file),
// bytesPerFrame being the bytes one frame reads. Writes nothing.
void progressStart(ProgressLine *line, FILE *input, int64_t bytesPerFrame);

// Counts one finished frame and redraws the line at its first call and then at most four times
// a second.
void progressUpdate(ProgressLine *line);

// Clears the line so that the cursor is back where the run started; calling it again does nothing.
void progressEnd(ProgressLine *line);

// Clears whichever line is on the terminal (none: nothing happens), for a message that ends the
// run.
void progressClearShown();

#endif
