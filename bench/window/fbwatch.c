/* Copied from the peers measuring kit (its tools/fbwatch.c), which measures quen beside the
 * engines a player would pick instead; used here by window_bench.py. */
/*
 * fbwatch - watch an Xvfb framebuffer for colours, optionally after a click.
 *
 * Xvfb started with "-fbdir DIR" keeps its screen in DIR/Xvfb_screen0, an
 * XWD file that it maps with MAP_SHARED.  Mapping the same file here lets us
 * read every pixel the X server has drawn the moment it is drawn, with no X
 * round trip and no screenshot tool in the loop.  Each poll scans a region,
 * counts pixels near given colours and compares against thresholds.
 *
 * Usage:
 *   fbwatch root  DISPLAY RRGGBB   paint the root window RRGGBB and park the
 *                                  pointer in the bottom-right corner
 *   fbwatch wait  FBFILE TIMEOUT_MS STEP REGION MATCH...
 *   fbwatch click FBFILE DISPLAY X Y EVENT TIMEOUT_MS STEP REGION MATCH...
 *
 *   REGION  "all" or x0,y0,x1,y1 (inclusive)
 *   STEP    sample every STEP-th pixel in x and y (counts are of samples)
 *   MATCH    R,G,B,TOL,N     at least N samples within TOL (per channel)
 *           R0:R1,G0:G1,B0:B1,N   at least N samples inside the channel ranges
 *           !...,N          at most N such samples
 *           !...,P%         at most P% of the count seen before the event
 *           @x0,y0,x1,y1;MATCH  count only samples inside that rectangle
 *                           (screen coordinates, inclusive; added for quen, which
 *                           draws all its text in one colour, so text pages are
 *                           told apart by where they are drawn)
 *   EVENT   button1 | key:KEYSYM  (sent with XTest; pointer moved to X,Y
 *           300 ms before, so the software cursor is already drawn)
 *
 * Output (CLOCK_MONOTONIC nanoseconds, the clock of Python's
 * time.monotonic_ns):
 *   ready t=NS                      before the first poll (wait mode)
 *   before i=K count=C              counts just before the event (click mode)
 *   event t0=NS t1=NS               t0 before sending, t1 after XSync
 *   change t=NS prev=NS             first poll whose region differs from the
 *                                   first poll (or the pre-event snapshot)
 *   match i=K t=NS prev=NS count=C   first poll where MATCH K held
 *   hit t=NS prev=NS bbox=x0,y0,x1,y1  all MATCHes held at once; bbox of the
 *                                   samples matching MATCH 0
 *   polls n=N scan_us=S period_us=P max_window_us=M
 *                                   poll statistics: mean scan time, mean
 *                                   poll period, widest (prev, t] window
 *   timeout                         if TIMEOUT_MS passed first (exit 2)
 * "t" is the end of the poll that saw the state, "prev" the start of the
 * previous poll that did not: the event happened in (prev, t].
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define MAXMATCH 8

typedef struct {
    int neg, pct;
    int rx0, ry0, rx1, ry1;  /* per-match rectangle (default: everything) */
    int lo[3], hi[3];  /* inclusive per-channel range, R G B */
    long n;
    long first_ns, first_prev;
} match_t;

static uint8_t *pix;
static int W, H, stride, rsh, gsh, bsh;

static long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

static int shift_of(uint32_t mask) {
    int s = 0;
    if (!mask) return 0;
    while (!(mask & 1)) { mask >>= 1; s++; }
    return s;
}

static void map_fb(const char *path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) { perror(path); exit(1); }
    struct stat st;
    fstat(fd, &st);
    uint8_t *m = mmap(NULL, st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) { perror("mmap"); exit(1); }
    uint32_t *h = (uint32_t *)m;  /* XWD header: big-endian CARD32s */
    uint32_t header_size = ntohl(h[0]);
    uint32_t bpp = ntohl(h[11]);
    W = ntohl(h[4]);
    H = ntohl(h[5]);
    stride = ntohl(h[12]);
    rsh = shift_of(ntohl(h[14]));
    gsh = shift_of(ntohl(h[15]));
    bsh = shift_of(ntohl(h[16]));
    uint32_t ncolors = ntohl(h[19]);
    if (bpp != 32) { fprintf(stderr, "need 32 bpp, got %u\n", bpp); exit(1); }
    pix = m + header_size + ncolors * 12; /* sizeof(XWDColor) == 12 */
}

static int parse_match(const char *s, match_t *sp) {
    memset(sp, 0, sizeof *sp);
    sp->first_ns = -1;
    sp->rx0 = sp->ry0 = 0;
    sp->rx1 = sp->ry1 = 1 << 30;
    if (*s == '@') {
        if (sscanf(s + 1, "%d,%d,%d,%d", &sp->rx0, &sp->ry0, &sp->rx1, &sp->ry1) != 4) return -1;
        s = strchr(s, ';');
        if (!s) return -1;
        s++;
    }
    if (*s == '!') { sp->neg = 1; s++; }
    char tail[32] = "";
    if (strchr(s, ':')) {
        if (sscanf(s, "%d:%d,%d:%d,%d:%d,%31s", &sp->lo[0], &sp->hi[0], &sp->lo[1],
                   &sp->hi[1], &sp->lo[2], &sp->hi[2], tail) != 7)
            return -1;
    } else {
        int c[3], tol;
        if (sscanf(s, "%d,%d,%d,%d,%31s", &c[0], &c[1], &c[2], &tol, tail) != 5)
            return -1;
        for (int i = 0; i < 3; i++) { sp->lo[i] = c[i] - tol; sp->hi[i] = c[i] + tol; }
    }
    sp->n = atol(tail);
    if (strchr(tail, '%')) sp->pct = 1;
    return 0;
}

typedef struct { int x0, y0, x1, y1; } rect_t;

/* One poll: count matching samples per match; bbox of match 0 matches. */
static void scan(rect_t r, int step, int nmatch, match_t *sp, long *cnt,
                 rect_t *bb, uint32_t *copy, int *changed) {
    for (int k = 0; k < nmatch; k++) cnt[k] = 0;
    bb->x0 = bb->y0 = 1 << 30; bb->x1 = bb->y1 = -1;
    long i = 0;
    for (int y = r.y0; y <= r.y1; y += step) {
        const uint32_t *row = (const uint32_t *)(pix + (long)y * stride);
        for (int x = r.x0; x <= r.x1; x += step, i++) {
            uint32_t p = row[x];
            if (copy) {
                if (*changed == -1) copy[i] = p;
                else if (copy[i] != p) *changed = 1;
            }
            int R = (p >> rsh) & 255, G = (p >> gsh) & 255, B = (p >> bsh) & 255;
            for (int k = 0; k < nmatch; k++) {
                if (x < sp[k].rx0 || x > sp[k].rx1 || y < sp[k].ry0 || y > sp[k].ry1) continue;
                if (R >= sp[k].lo[0] && R <= sp[k].hi[0] && G >= sp[k].lo[1] &&
                    G <= sp[k].hi[1] && B >= sp[k].lo[2] && B <= sp[k].hi[2]) {
                    cnt[k]++;
                    if (k == 0) {
                        if (x < bb->x0) bb->x0 = x;
                        if (y < bb->y0) bb->y0 = y;
                        if (x > bb->x1) bb->x1 = x;
                        if (y > bb->y1) bb->y1 = y;
                    }
                }
            }
        }
    }
}

static int holds(const match_t *s, long c, long before) {
    long lim = s->pct ? before * s->n / 100 : s->n;
    return s->neg ? c <= lim : c >= lim;
}

static int set_root(const char *display, const char *hex) {
    Display *dpy = XOpenDisplay(display);
    if (!dpy) { fprintf(stderr, "cannot open display %s\n", display); return 1; }
    int scr = DefaultScreen(dpy);
    Window root = RootWindow(dpy, scr);
    XColor c;
    char name[16];
    snprintf(name, sizeof name, "#%s", hex);
    if (!XParseColor(dpy, DefaultColormap(dpy, scr), name, &c) ||
        !XAllocColor(dpy, DefaultColormap(dpy, scr), &c)) {
        fprintf(stderr, "bad colour %s\n", hex);
        return 1;
    }
    XSetWindowBackground(dpy, root, c.pixel);
    XClearWindow(dpy, root);
    XWarpPointer(dpy, None, root, 0, 0, 0, 0, DisplayWidth(dpy, scr) - 1,
                 DisplayHeight(dpy, scr) - 1);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 2) goto usage;
    if (!strcmp(argv[1], "root")) {
        if (argc != 4) goto usage;
        return set_root(argv[2], argv[3]);
    }
    int click = !strcmp(argv[1], "click");
    if (!click && strcmp(argv[1], "wait")) goto usage;
    int a = 2;
    if (argc < a + (click ? 8 : 5)) goto usage;
    const char *fb = argv[a++];
    const char *display = NULL, *event = NULL;
    int px = 0, py = 0;
    if (click) {
        display = argv[a++];
        px = atoi(argv[a++]);
        py = atoi(argv[a++]);
        event = argv[a++];
    }
    long timeout = atol(argv[a++]) * 1000000L;
    int step = atoi(argv[a++]);
    if (step < 1) step = 1;
    map_fb(fb);
    rect_t r = {0, 0, W - 1, H - 1};
    if (strcmp(argv[a], "all") &&
        sscanf(argv[a], "%d,%d,%d,%d", &r.x0, &r.y0, &r.x1, &r.y1) != 4)
        goto usage;
    a++;
    if (r.x0 < 0) r.x0 = 0;
    if (r.y0 < 0) r.y0 = 0;
    if (r.x1 >= W) r.x1 = W - 1;
    if (r.y1 >= H) r.y1 = H - 1;
    int nmatch = 0;
    match_t sp[MAXMATCH];
    for (; a < argc && nmatch < MAXMATCH; a++)
        if (parse_match(argv[a], &sp[nmatch++])) goto usage;
    if (!nmatch) goto usage;

    long nsamp = (long)((r.x1 - r.x0) / step + 1) * ((r.y1 - r.y0) / step + 1);
    uint32_t *copy = malloc(nsamp * sizeof *copy);
    long cnt[MAXMATCH], before[MAXMATCH] = {0};
    rect_t bb;
    int changed = -1;
    long change_ns = -1;

    Display *dpy = NULL;
    if (click) {
        dpy = XOpenDisplay(display);
        if (!dpy) { fprintf(stderr, "cannot open display %s\n", display); return 1; }
        XTestFakeMotionEvent(dpy, -1, px, py, 0);
        XSync(dpy, False);
        usleep(300000);
        scan(r, step, nmatch, sp, before, &bb, copy, &changed);  /* snapshot */
        changed = 0;
        for (int k = 0; k < nmatch; k++) printf("before i=%d count=%ld\n", k, before[k]);
    } else {
        printf("ready t=%ld\n", now_ns());
    }
    fflush(stdout);

    long t_start = now_ns();
    if (click) {
        long t0 = now_ns();
        if (!strcmp(event, "button1")) {
            XTestFakeButtonEvent(dpy, 1, True, 0);
            XTestFakeButtonEvent(dpy, 1, False, 0);
        } else if (!strncmp(event, "key:", 4)) {
            KeyCode kc = XKeysymToKeycode(dpy, XStringToKeysym(event + 4));
            XTestFakeKeyEvent(dpy, kc, True, 0);
            XTestFakeKeyEvent(dpy, kc, False, 0);
        } else goto usage;
        XSync(dpy, False);
        long t1 = now_ns();
        printf("event t0=%ld t1=%ld\n", t0, t1);
        t_start = t0;
    }

    long polls = 0, sum = 0, maxd = 0, prev = now_ns(), first_ts = prev, last_te = prev;
    int rc = 2;
    while (now_ns() - t_start < timeout) {
        long ts = now_ns();
        scan(r, step, nmatch, sp, cnt, &bb, copy, &changed);
        long te = now_ns();
        polls++;
        sum += te - ts;
        last_te = te;
        if (te - prev > maxd) maxd = te - prev;
        if (changed == -1) changed = 0;  /* first poll of wait mode = reference */
        else if (changed == 1 && change_ns < 0) {
            change_ns = te;
            printf("change t=%ld prev=%ld\n", te, prev);
        }
        int all = 1;
        for (int k = 0; k < nmatch; k++) {
            int ok = holds(&sp[k], cnt[k], before[k]);
            if (ok && sp[k].first_ns < 0) {
                sp[k].first_ns = te; sp[k].first_prev = prev;
                printf("match i=%d t=%ld prev=%ld count=%ld\n", k, te, prev, cnt[k]);
            }
            all &= ok;
        }
        if (all) {
            printf("hit t=%ld prev=%ld bbox=%d,%d,%d,%d\n", te, prev, bb.x0, bb.y0, bb.x1, bb.y1);
            rc = 0;
            break;
        }
        prev = ts;
        usleep(200);
    }
    if (rc) printf("timeout\n");
    printf("polls n=%ld scan_us=%ld period_us=%ld max_window_us=%ld\n", polls,
           polls ? sum / polls / 1000 : 0, polls ? (last_te - first_ts) / polls / 1000 : 0,
           maxd / 1000);
    if (dpy) XCloseDisplay(dpy);
    return rc;
usage:
    fprintf(stderr, "usage: see the comment at the top of fbwatch.c\n");
    return 1;
}
