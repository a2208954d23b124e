// The progress line: terminal check, total from the input's size, rate-limited redraws, clearing.
#include "progress.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "velm_defs.h"

static constexpr int64_t FRAME_MS = 1000 * VELM_FRAME_SAMPLES / VELM_SAMPLE_RATE;  // 20
static constexpr int64_t REDRAW_MS = 250;
// A carriage return and the longest line ("99999.9 of 99999.9 s, 9999.9x real time" is 41
// characters) with room to spare; a line this short does not wrap, so the carriage return always
// reaches its start.
static constexpr int LINE_CHARS = 80;

// The line now on the terminal, so that a fatal message can clear it before it is printed.
static ProgressLine *shownLine = nullptr;

static int64_t monotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + (int64_t)now.tv_nsec / 1000000;
}

void progressStart(ProgressLine *line, FILE *input, int64_t bytesPerFrame)
{
    memset(line, 0, sizeof *line);
    line->lastDrawMs = -1;
    line->active = isatty(fileno(stderr)) == 1;
    if (!line->active) {
        return;
    }
    struct stat info;
    if (input != nullptr && bytesPerFrame > 0 && fstat(fileno(input), &info) == 0 &&
        S_ISREG(info.st_mode)) {
        line->totalFrames = (int64_t)info.st_size / bytesPerFrame;
    }
    line->startMs = monotonicMs();
}

// Tenths of a second as "s.t", in integers so that hours of input print exactly.
static void putSeconds(char *out, size_t size, int64_t ms)
{
    snprintf(out, size, "%lld.%lld", (long long)(ms / 1000), (long long)(ms % 1000 / 100));
}

void progressUpdate(ProgressLine *line)
{
    if (!line->active) {
        return;
    }
    line->framesDone++;
    const int64_t now = monotonicMs();
    if (line->lastDrawMs >= 0 && now - line->lastDrawMs < REDRAW_MS) {
        return;
    }
    line->lastDrawMs = now;

    char done[24];
    char total[32] = "";
    char speed[40] = "";
    putSeconds(done, sizeof done, line->framesDone * FRAME_MS);
    if (line->totalFrames > 0) {
        char seconds[24];
        putSeconds(seconds, sizeof seconds, line->totalFrames * FRAME_MS);
        snprintf(total, sizeof total, " of %s", seconds);
    }
    // The speed needs some elapsed time to mean anything; the first redraw may come too soon.
    const int64_t elapsedMs = now - line->startMs;
    if (elapsedMs >= 50) {
        snprintf(speed, sizeof speed, ", %.1fx real time",
                 (float)(line->framesDone * FRAME_MS) / (float)elapsedMs);
    }
    char text[128];
    int length = snprintf(text, sizeof text, "\r%s%s s%s", done, total, speed);
    if (length < 0 || length > LINE_CHARS) {
        length = LINE_CHARS;
    }
    // Blanks over the rest of a longer previous line.
    const int visible = length - 1;
    while (length - 1 < line->drawnLength && length < LINE_CHARS) {
        text[length++] = ' ';
    }
    fwrite(text, 1, (size_t)length, stderr);
    fflush(stderr);
    line->drawnLength = visible;
    shownLine = line;
}

void progressEnd(ProgressLine *line)
{
    if (!line->active || line->drawnLength == 0) {
        return;
    }
    char blank[LINE_CHARS + 2];
    blank[0] = '\r';
    memset(blank + 1, ' ', (size_t)line->drawnLength);
    blank[line->drawnLength + 1] = '\r';
    fwrite(blank, 1, (size_t)line->drawnLength + 2, stderr);
    fflush(stderr);
    line->drawnLength = 0;
    shownLine = nullptr;
    line->active = false;
}

void progressClearShown()
{
    if (shownLine != nullptr) {
        progressEnd(shownLine);
    }
}
