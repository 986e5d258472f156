/* The memory that a set of processes would take on a machine to themselves:
 * the pages they map, each counted once however many of them map it. Their
 * PSS adds up to the same when no other process shares their pages; on a
 * machine where other programs run WebKit too, the libraries' pages are
 * shared with those and PSS falls by whatever they happen to map. Reads
 * /proc/PID/pagemap, whose page frame numbers only root may see.
 *   distinct_pages PID...   prints KiB, or nothing when the frames are hidden */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static uint64_t* table;
static size_t capacity = 1 << 22, used;

/* Adds a frame (kept as frame + 1, 0 marking a free slot); false if seen. */
static int add(uint64_t frame) {
    size_t i = (frame * 0x9E3779B97F4A7C15ull) & (capacity - 1);
    while (table[i]) {
        if (table[i] == frame + 1) return 0;
        i = (i + 1) & (capacity - 1);
    }
    table[i] = frame + 1;
    if (++used > capacity / 2) {  /* 8 GiB of pages: not a set this benchmark measures */
        fprintf(stderr, "distinct_pages: too many pages\n");
        exit(1);
    }
    return 1;
}

/* Walks the resident part of every mapping of one process. */
static void add_process(const char* pid, int* hidden) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%s/smaps", pid);
    FILE* maps = fopen(path, "r");
    snprintf(path, sizeof path, "/proc/%s/pagemap", pid);
    int pagemap = open(path, O_RDONLY);
    if (!maps || pagemap < 0) {
        if (maps) fclose(maps);
        if (pagemap >= 0) close(pagemap);
        return;
    }
    static uint64_t entries[8192];
    char line[4096];
    unsigned long start = 0, end = 0, rss;
    while (fgets(line, sizeof line, maps)) {
        unsigned long s, e;
        if (sscanf(line, "%lx-%lx ", &s, &e) == 2 && strchr(line, '-') < strchr(line, ' ')) {
            start = s, end = e;
        } else if (sscanf(line, "Rss: %lu kB", &rss) == 1 && rss > 0) {
            for (unsigned long at = start; at < end;) {
                size_t count = (end - at) / 4096 > 8192 ? 8192 : (end - at) / 4096;
                ssize_t got = pread(pagemap, entries, count * 8, (off_t)(at / 4096 * 8));
                if (got <= 0) break;
                for (size_t k = 0; k < (size_t)got / 8; k++) {
                    if (!(entries[k] >> 63)) continue;  /* not present */
                    uint64_t frame = entries[k] & ((1ull << 55) - 1);
                    if (!frame) *hidden = 1;
                    else add(frame);
                }
                at += count * 4096;
            }
        }
    }
    fclose(maps);
    close(pagemap);
}

int main(int argc, char** argv) {
    table = calloc(capacity, sizeof *table);
    if (!table) return 1;
    int hidden = 0;
    for (int i = 1; i < argc; i++) add_process(argv[i], &hidden);
    if (!hidden) printf("%zu\n", used * 4);
    return 0;
}
