/* KAVPCI, the capture library of the Vidor frame-grabber boards.
 *
 * A user-mode library over the VIDORDRV driver: it opens "\\.\VIDORDRV.SYS", opens the boards
 * named by the option text, and turns every call below into device-control requests.
 *
 * Units: every call that takes a `mask` names board units by bit: 1, 2, 4, 8 for camera 1 to 4.
 * A mask may name several units (capture starts and stops them together); calls that report a
 * single value (captured buffer, input level, live state) answer for the lowest unit in the mask.
 *
 * Results: 0 (or a count, a number, a level) for success; a negative VDR_ERR_* code for failure.
 * Every call made before vdr_Vidoropen succeeded returns VDR_ERR_NOT_OPEN (vdr_Vidorclose: 0); a
 * mask naming no open unit returns VDR_ERR_BAD_MASK; a buffer number outside 1 .. vdr_imageZdim()
 * returns VDR_ERR_BAD_BUFFER. Exceptions to the rule are documented at the call. vdr_errorText
 * gives a readable text for a code, vdr_lastErrorText the details of the last failure on the
 * calling thread.
 *
 * Threads: the calls may be made from any thread; the library serialises them internally.
 */
#ifndef KAVPCI_KAVPCI_H
#define KAVPCI_KAVPCI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VDR_OK = 0,
    VDR_ERR_NOT_OPEN = -1,     /* library not open */
    VDR_ERR_BAD_MASK = -2,     /* mask empty, above 15, or naming a unit that is not open */
    VDR_ERR_BAD_BUFFER = -3,   /* buffer number outside 1 .. vdr_imageZdim() */
    VDR_ERR_BAD_ARGUMENT = -4, /* any other argument out of range, null pointer */
    VDR_ERR_NO_DEVICE = -5,    /* the driver's device could not be opened */
    VDR_ERR_NO_BOARD = -6,     /* the option mask names a board that is not there */
    VDR_ERR_FORMAT_FILE = -7,  /* format file missing, unreadable or invalid */
    VDR_ERR_OPTIONS = -8,      /* option text not understood */
    VDR_ERR_ALREADY_OPEN = -9, /* vdr_Vidoropen while open */
    VDR_ERR_DEVICE = -10,      /* a device request failed */
    VDR_ERR_UNSUPPORTED = -11, /* argument combination this library does not implement */
    VDR_ERR_BUSY = -12,        /* the unit is capturing */
    VDR_ERR_TIMEOUT = -13,     /* the board did not complete in time */
    VDR_ERR_FILE_IO = -14,     /* a raw buffer file could not be read or written */
    VDR_ERR_FILE_FORMAT = -15, /* a raw buffer file that is not ours, or damaged */
    VDR_ERR_FILE_SIZE = -16,   /* a raw buffer file of another frame size */
    VDR_ERR_FILE_RANGE = -17   /* the file does not hold the requested buffer positions */
};

/* Target of vdr_renderStretchDIBits: a 24-bit pixel buffer owned by the caller. Pixels are
 * three bytes R, G, B (QImage::Format_RGB888); `stride` is the byte distance between rows. */
typedef struct VdrDeviceContext {
    int32_t width;
    int32_t height;
    int32_t stride;
    uint8_t* bits;
} VdrDeviceContext;

/* ---- Board ---------------------------------------------------------------------------- */

/* Opens the device and the boards selected by the option text, e.g. " -IM 4096  -DM 15".
 *   -DM n   board mask, required, 1..15: bit k opens board k, addressed by mask bit k.
 *   -IM n   frame memory in KiB; it and every other option are the driver's own and go to it
 *           with the open, followed by `driverOptions` ("" for none).
 * `formatFile` is the full path of a sensor format file (see kavpci/formats/README).
 * Fails, leaving the library closed, when the mask names a board that is not present
 * (VDR_ERR_NO_BOARD), the driver cannot be reached (VDR_ERR_NO_DEVICE) or the format file is
 * unusable (VDR_ERR_FORMAT_FILE: missing, damaged, or a frame too large for one buffer in the
 * board's memory); vdr_lastErrorText then names the file and, for a damaged one, the line. */
int vdr_Vidoropen(const char* options, const char* driverOptions, const char* formatFile);
/* Stops every capture, closes the boards and the device. 0 also when nothing was open. */
int vdr_Vidorclose(void);

/* ---- Geometry (all units share the geometry) --------------------------------------------- */

int vdr_imageXdim(void);
int vdr_imageYdim(void);
/* Number of frame buffers that fit the frame memory of one unit at the current size. */
int vdr_imageZdim(void);
/* Crops the stored image: widths and heights are passed twice (source and stored size, which
 * must be equal), `mode` must be 1. The board keeps `width` columns of each line the camera
 * head delivers, starting at `columnOffset`, and `height` of its lines, starting at
 * `rowOffset`. An offset that would take the crop past the end of the head's line (or frame)
 * is moved back so the crop ends there: a head window of exactly the crop's size is stored
 * whole whatever the offsets, and with the head reading out its whole sensor the offsets place
 * the crop in the sensor image. Columns and lines the head does not deliver are stored as 0.
 * (This is the Kavik board's family; boards of the older families store the head's window.)
 * The buffer count follows; re-read vdr_imageZdim afterwards. */
int vdr_setVideoSize(int width, int storedWidth, int columnOffset, int height, int storedHeight,
                     int rowOffset, int mode);

/* ---- Rendering ------------------------------------------------------------------------- */

/* Dark reference: raw level (r, g, b) is shown as (tr, tg, tb). All zero: black stays black.
 * `gamma` (> 0; 0 is taken as 1.0) applies to the rendered picture: out = in ^ (1 / gamma). */
int vdr_setImageDarkBalance(int mask, int r, int g, int b, int tr, int tg, int tb, double gamma);
/* White reference: raw level (r, g, b) is shown as (tr, tg, tb); levels scale linearly between
 * the dark and the white reference. All zero: no white balance. `gamma` as above. */
int vdr_setImageBrightBalance(int mask, int r, int g, int b, int tr, int tg, int tb, double gamma);

/* Draws buffer `buffer` of the lowest unit in `mask` into `dc`. Source rectangle
 * left, top, right (exclusive), bottom (exclusive) in image pixels; -1 means the image edge.
 * Target rectangle x, y, width, height inside the context (clipped to it); the source is
 * stretched to it. `flags` and `rop` must be 0. A colour format is demosaiced (bilinear). */
int vdr_renderStretchDIBits(int mask, int buffer, int left, int top, int right, int bottom,
                            int flags, VdrDeviceContext* dc, int x, int y, int width, int height,
                            int rop);

/* ---- Capture --------------------------------------------------------------------------- */

/* One frame into `buffer` of every unit in the mask; returns when it has been captured. */
int vdr_goSnap(int mask, int buffer);

/* Cyclic capture into buffers first..last of every unit in the mask, all starting together,
 * stopped `postTriggerFrames` frames after the trigger input changes level.
 * Supported: step 1 (one buffer per frame), startDelay 0, cyclic 1, triggerSource 2 (the
 * general-purpose input), triggerEdge 1 (any change); every reserved argument 0. Anything
 * else returns VDR_ERR_UNSUPPORTED. */
int vdr_goLiveSeqTrig(int mask, int first, int last, int step, int startDelay, int cyclic, int r0,
                      int r1, int r2, int r3, int r4, int r5, int r6, int r7, int r8, int r9,
                      int r10, int r11, int triggerSource, int triggerEdge, int postTriggerFrames,
                      int s0, int s1, int s2, int s3, int s4, int s5);
/* Non-zero while the capture of the lowest unit in the mask runs. `state` must be 0.
 * Unlike the other calls, errors (not open, bad mask) answer 0, "not live", so that a caller
 * waiting for the end of capture cannot loop for ever. */
int vdr_goneLive(int mask, int state);
/* Level (0 or 1) of general-purpose input `input` (0 is the trigger input). */
int vdr_getGPIn(int mask, int input);
/* Number (1 .. vdr_imageZdim) of the last filled buffer of the lowest unit in the mask;
 * 0 before the first capture. */
int vdr_capturedBuffer(int mask);
/* Stops the capture of every unit in the mask and returns once it has stopped (the frame in
 * progress is completed first); 0 also when none was running. */
int vdr_goUnLive(int mask);

/* ---- Serial link to the camera head ---------------------------------------------------- */

/* Port 0 only. 8 data bits, parity 0 (none), 1 stop bit; the last three arguments 0. */
int vdr_serialConfigure(int mask, int port, double baud, int dataBits, int parity, int stopBits,
                        int flowControl, int r0, int r1);
/* Sends `count` bytes; returns the number sent. */
int vdr_serialWrite(int mask, int port, const unsigned char* bytes, int count);
/* Takes up to `count` bytes already received; returns the number taken (0 when none). */
int vdr_serialRead(int mask, int port, unsigned char* buffer, int count);

/* ---- Raw buffer files (".BIN") --------------------------------------------------------- */

/* Writes buffers first..last of the lowest unit in the mask to the file, buffer first at
 * position `position` (1-based), the others after it. Position 1 starts a new file, replacing
 * an existing one only once the new one is complete; a later position adds to or overwrites
 * positions in an existing file of the same frame size. `fileHandle`, `sectorAlign` and
 * `options` must be 0. See kavpci/formats/README for the layout. */
int vdr_saveRawBuffers(int mask, const char* path, int first, int last, int fileHandle,
                       int position, int sectorAlign, int options);
/* Reads positions position.. of the file into buffers first..last. The file must be ours, of
 * the current frame size and hold every position asked for; otherwise no buffer is changed
 * (only a read error of the disk itself, after those checks, can leave them partly loaded). */
int vdr_loadRawBuffers(int mask, const char* path, int first, int last, int fileHandle,
                       int position, int sectorAlign, int options);

/* What a raw buffer file holds, without loading it: frame width and height and the number of
 * positions. The file must be ours and whole (no truncation, no trailing bytes); otherwise an
 * error code and nothing is filled. Needs no open board. */
int vdr_rawFileInfo(const char* path, int* width, int* height, int* positions);

/* ---- Diagnostics ----------------------------------------------------------------------- */

const char* vdr_errorText(int code);
/* Details of the last failed call on this thread (empty when none). */
const char* vdr_lastErrorText(void);

#ifdef __cplusplus
}
#endif

#endif
