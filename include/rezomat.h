/*
 * Rezomat as a library: load, resize and save raster images (BMP, PCX, TGA, TIFF, JPEG and
 * headerless RAW), with the same kernels, files and outcomes as the Rezomat program.
 *
 * Threads: every function may be called from any thread. A context is used by one thread at a
 * time; different contexts are independent and may work at the same time on different
 * threads. Images are plain values: an image may be read (resized, saved, copied out) from
 * several threads at once, as long as nobody frees it meanwhile.
 *
 * Memory: the work of a context holds at most its memory limit at once (see
 * rz_set_memory_limit), and the work of every context of the process together at most the
 * process budget: half the machine's physical memory, or the byte count in the environment
 * variable REZOMAT_MEMORY_LIMIT (read when the first context is made). A request past either
 * fails the operation; nothing is swapped or retried.
 *
 * Errors: functions that can fail return 0 or NULL and leave the reason in the context
 * (rz_error_message, rz_error_code). Nothing is printed: warnings and the program's messages
 * reach the caller through callbacks set on the context.
 *
 * File names are UTF-8 (on POSIX systems, any bytes the system takes). The format of a file
 * is chosen by its name's extension: .bmp, .pcx, .tga, .tif, .jpg or .jif in any case; any
 * other name is a RAW file. Outputs are written to a temporary file beside the target and
 * renamed over it only when the whole file was written, so a failed save leaves the target as
 * it was.
 */
#ifndef REZOMAT_H
#define REZOMAT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(REZOMAT_SHARED_BUILD)
#define RZ_API __declspec(dllexport)
#elif defined(_WIN32) && defined(REZOMAT_SHARED)
#define RZ_API __declspec(dllimport)
#elif defined(__GNUC__) && defined(REZOMAT_SHARED_BUILD)
#define RZ_API __attribute__((visibility("default")))
#else
#define RZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define RZ_VERSION_MAJOR 1
#define RZ_VERSION_MINOR 2
#define RZ_VERSION_PATCH 0

/* The library's version as MAJOR * 10000 + MINOR * 100 + PATCH, for comparing with the
 * RZ_VERSION_* macros of the header a program was built with. */
RZ_API int rz_version(void);

/* The stages that progress reports name. */
#define RZ_STAGE_LOAD 1
#define RZ_STAGE_STRETCH 2
#define RZ_STAGE_SAVE 3

/* The streams of the program's messages (rz_set_output). */
#define RZ_STREAM_OUTPUT 1 /* what the program writes on standard output */
#define RZ_STREAM_ERROR 2  /* what the program writes on standard error */

/* Why the last operation of a context failed (rz_error_code). */
#define RZ_OK 0               /* it succeeded */
#define RZ_ERROR_FAILED 1     /* a file could not be read or written, or the image not made */
#define RZ_ERROR_ARGUMENT 2   /* an argument is invalid (a null pointer, a size <= 0, ...) */
#define RZ_ERROR_CANCELLED 3  /* the progress callback asked to stop */
#define RZ_ERROR_MEMORY 4     /* the memory limit of the context or of the process was reached */
#define RZ_ERROR_MEMORY_SHARED 5 /* the shared budget (rz_budget) was held by other contexts:
                                  * the same operation alone might succeed */

typedef struct rz_context rz_context;
typedef struct rz_image rz_image;
typedef struct rz_budget rz_budget;

/* A new context with no callbacks and the default memory limit, or NULL when memory ran out.
 * Free it with rz_context_free. */
RZ_API rz_context *rz_context_new(void);
/* Frees the context. NULL is ignored. Images made through it stay valid. */
RZ_API void rz_context_free(rz_context *context);

/* The most that this context's later work may hold at once, in bytes; 0 gives the default,
 * the same budget that the program uses (see Memory above). A limit above the process budget
 * still stops at the process budget. Images already made keep counting where they were made
 * until they are freed. */
RZ_API void rz_set_memory_limit(rz_context *context, uint64_t bytes);

/* A memory budget that several contexts share (each still within its own limit and the
 * process budget): what they hold together stays within `bytes` (0: the default budget).
 * NULL when memory ran out. */
RZ_API rz_budget *rz_budget_new(uint64_t bytes);
/* Gives up the caller's hold on the budget; it goes once no context and no image counts in
 * it any more. NULL is ignored. */
RZ_API void rz_budget_free(rz_budget *budget);
/* Makes the context's later work count against the shared budget too (NULL: none). Images
 * already made keep counting where they were made until they are freed. */
RZ_API void rz_set_budget(rz_context *context, rz_budget *budget);

/* Progress: the callback is called with the stage and the value that the program's progress
 * field shows: above 100 for work that cannot be counted ("Busy"), 1 to 100 a percentage, 0
 * or less between steps ("Idle"). A non-zero return cancels: the running operation fails with
 * RZ_ERROR_CANCELLED, leaves no output file and no temporary file, and gives back all its
 * memory. NULL callback: no reports. */
RZ_API void rz_set_progress(rz_context *context,
                            int (*callback)(void *user, int stage, int percent), void *user);

/* The quality of the lossy files that rz_save writes (JPEG), 1 to 100; 75 until set. Returns
 * 1, or 0 (RZ_ERROR_ARGUMENT) for a value outside 1 to 100, which leaves the quality as it
 * was. rz_run takes the quality from its command line (/Q) instead. Since 1.2. */
RZ_API int rz_set_quality(rz_context *context, int quality);

/* The photo pipeline for rz_load, rz_resize and rz_save, as /P gives it to the program:
 * rz_load turns the picture upright as its EXIF orientation says (and drops the orientation),
 * rz_resize reduces with an antialiased filter whose support widens with the reduction (a
 * palette image comes out RGB), and rz_save writes JPEG files with optimised Huffman tables.
 * 0 turns it off (the default). rz_run takes it from its command line (/P) instead. Since 1.2. */
RZ_API void rz_set_photo(rz_context *context, int enabled);

/* Warnings (for instance the JPEG library's on damaged data), one line of text each without
 * a line end, in the order they happen. NULL callback: warnings are dropped. */
RZ_API void rz_set_warning(rz_context *context, void (*callback)(void *user, const char *text),
                           void *user);

/* The messages that rz_run would have the program print (help text, "Done name", errors, ...),
 * each a piece of text with its line ends, and the stream it belongs on. NULL: not given. */
RZ_API void rz_set_output(rz_context *context,
                          void (*callback)(void *user, int stream, const char *text),
                          void *user);

/* Why the last operation of the context failed, in the program's own words without a line
 * end ("Error: unable to load image 'a.bmp'"), or "" after a success. Valid until the next
 * operation on the context. */
RZ_API const char *rz_error_message(const rz_context *context);
/* RZ_OK after a success, else one of RZ_ERROR_*. */
RZ_API int rz_error_code(const rz_context *context);

/* Runs one command line exactly as the program does (argv[0] is not looked at): the same
 * files, bytes and outcome. Returns the program's exit status: 1 after a successful save, 0
 * otherwise. No banner and no progress text; the program's messages go to the output
 * callback. A negative argc, a null argv or a null argv[1] to argv[argc - 1] fails with
 * RZ_ERROR_ARGUMENT. */
RZ_API int rz_run(rz_context *context, int argc, const char *const *argv);

/* Loads the file (format by extension). rawWidth and rawHeight give the size of a RAW file
 * without a usable footer (0: from the footer). NULL on failure. */
RZ_API rz_image *rz_load(rz_context *context, const char *fileName, int rawWidth,
                         int rawHeight);
/* A new image of width x height made from the source by the program's kernels: bilinear for
 * gray and RGB images, nearest neighbour for palette images (which keep their palette). */
RZ_API rz_image *rz_resize(rz_context *context, const rz_image *source, int width, int height);
/* Saves the image (format by extension; an RGB image saved as PCX is first reduced to 256
 * colours). 1 saved, 0 not. */
RZ_API int rz_save(rz_context *context, const rz_image *image, const char *fileName);
/* Frees the image. NULL is ignored. */
RZ_API void rz_image_free(rz_image *image);

/* An image from interleaved pixels: channels 1 (gray), 2 (gray, opacity), 3 (red, green,
 * blue) or 4 (red, green, blue, opacity), `height` rows of `width` pixels, top row first, each
 * row `rowBytes` bytes apart (at least width x channels). Opacities run from 0 (clear) to 255
 * (opaque) and are not premultiplied. The pixels are copied. NULL on failure. */
RZ_API rz_image *rz_image_from_pixels(rz_context *context, int width, int height, int channels,
                                      const uint8_t *pixels, size_t rowBytes);
RZ_API int rz_image_width(const rz_image *image);
RZ_API int rz_image_height(const rz_image *image);
/* 1 for gray images, 3 for RGB and palette images (whose pixels come out as RGB); one more
 * (2 or 4) when the image has opacities, which come out after the colour of each pixel. */
RZ_API int rz_image_channels(const rz_image *image);
/* Copies the pixels out, interleaved as rz_image_from_pixels takes them (rz_image_channels
 * values per pixel, the opacity last), each row `rowBytes` apart (at least width x channels).
 * 1 copied, 0 when an argument is invalid. */
RZ_API int rz_image_copy_pixels(const rz_image *image, uint8_t *pixels, size_t rowBytes);

/* Installs handlers that remove every unfinished output's temporary file when the process is
 * interrupted (POSIX: SIGINT, SIGTERM, SIGHUP, SIGQUIT, over default dispositions only, then
 * the signal ends the process as it would have; Windows: console control events). The library
 * installs none unless asked. */
RZ_API void rz_install_interrupt_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif /* REZOMAT_H */
