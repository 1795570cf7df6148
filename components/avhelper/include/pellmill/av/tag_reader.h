/* The text tags of a media file through FFmpeg, behind a C face: libpellmill_tags.so in the program
 * folder. The main program loads it at run time on the first tag read, so programs and commands
 * that never read tags (playing, decoding, the help) do not map FFmpeg and its codec libraries at
 * start.
 *
 * Threads: any number of files may be open at once, each used by one thread at a time.
 */
#ifndef PELLMILL_AV_TAG_READER_H
#define PELLMILL_AV_TAG_READER_H

#ifdef __cplusplus
extern "C" {
#endif

#define PELLMILL_TAGS_LIBRARY "libpellmill_tags.so"

typedef struct PellmillTagFile PellmillTagFile;

/* Opens the file's best audio stream; null when the file cannot be read as media. */
#define PELLMILL_TAGS_OPEN_NAME "PellmillTagsOpen"
typedef PellmillTagFile* (*PellmillTagsOpenFn)(const char* path);

/* The text of one tag ("title", "artist", ...) as the demuxer names it, "" when absent. The text
 * stays valid until the file is closed. */
#define PELLMILL_TAGS_GET_NAME "PellmillTagsGet"
typedef const char* (*PellmillTagsGetFn)(PellmillTagFile* file, const char* key);

/* Closes the file (null is allowed). */
#define PELLMILL_TAGS_CLOSE_NAME "PellmillTagsClose"
typedef void (*PellmillTagsCloseFn)(PellmillTagFile* file);

#ifdef __cplusplus
}
#endif

#endif /* PELLMILL_AV_TAG_READER_H */
