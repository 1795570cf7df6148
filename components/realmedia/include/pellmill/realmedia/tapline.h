/* Tapline: the hook library that the RealMedia codec runtime asks where its folders are. The
 * hosts point it at the key path whose "Preferences" subkeys name the codec, common and plug-in
 * folders. The historic export was numbered; its ordinal is given beside it. */
#ifndef PELLMILL_REALMEDIA_TAPLINE_H
#define PELLMILL_REALMEDIA_TAPLINE_H

#ifdef __cplusplus
extern "C" {
#endif

/* ordinal 1: the key path (without a trailing backslash). A null path forgets it. */
typedef void (*TaplineSetKeyPathFn)(const char* keyPath);
#define TAPLINE_SET_KEY_PATH "TaplineSetKeyPath"
/* The key path last set, "" before. */
typedef const char* (*TaplineKeyPathFn)(void);
#define TAPLINE_KEY_PATH "TaplineKeyPath"

#ifdef __cplusplus
}
#endif

#endif
