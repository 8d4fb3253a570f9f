/*
 * System properties (libcutils on the device): named text values.
 *
 * property_set stores value (at most PROP_VALUE_MAX - 1 bytes) under key and
 * returns 0, or -1 when it was not stored. property_get copies the value of key
 * (or default_value when key is unset, or "" when that is NULL too) into value,
 * which must hold PROP_VALUE_MAX bytes, and returns the copied length.
 * property_list calls fn once for every stored property. Thread-safe.
 */
#ifndef CUTILS_PROPERTIES_H
#define CUTILS_PROPERTIES_H

#ifdef __cplusplus
extern "C" {
#endif

#define PROP_VALUE_MAX 92

int property_set(const char *key, const char *value);
int property_get(const char *key, char *value, const char *default_value);
int property_list(void (*fn)(const char *key, const char *value, void *cookie), void *cookie);

#ifdef __cplusplus
}
#endif

#endif
