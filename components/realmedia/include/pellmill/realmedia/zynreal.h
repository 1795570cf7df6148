/* ZynReal: the RealMedia player plug-in library. CreatePlayerPlugins makes its set of player
 * plug-ins and hands back a handle, which the hosts register with Mica (command 66). */
#ifndef PELLMILL_REALMEDIA_ZYNREAL_H
#define PELLMILL_REALMEDIA_ZYNREAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stores a nonzero handle of the player plug-ins in *handle; returns nonzero on success. */
typedef int32_t (*CreatePlayerPluginsFn)(uint32_t* handle);
#define ZYNREAL_CREATE_PLAYER_PLUGINS "CreatePlayerPlugins"

#ifdef __cplusplus
}
#endif

#endif
