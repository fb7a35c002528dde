/* A GenICam device for Aravis's evaluator whose registers are reached
 * through the CLProtocol driver: the caller hands in register read and write
 * functions (clpReadRegister and clpWriteRegister on the open connection) and
 * the description the driver delivered. */
#ifndef ZELVAR_HOST_GENICAM_DEVICE_H
#define ZELVAR_HOST_GENICAM_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include <arv.h>

G_BEGIN_DECLS

/* Register access. Each returns the driver's result code (0 on success) and
 * on failure writes a text for it into message (NUL-terminated, cut to size). */
typedef struct {
    void *context;
    int32_t (*read)(void *context, uint64_t address, void *buffer, uint32_t size, char *message, size_t room);
    int32_t (*write)(void *context, uint64_t address, const void *buffer, uint32_t size, char *message,
                     size_t room);
} ZclpRegisterAccess;

/* Errors of register access: the code is the driver's result code. */
#define ZCLP_REGISTER_ERROR zclp_register_error_quark()
GQuark zclp_register_error_quark(void);

#define ZCLP_TYPE_GENICAM_DEVICE (zclp_genicam_device_get_type())
G_DECLARE_FINAL_TYPE(ZclpGenicamDevice, zclp_genicam_device, ZCLP, GENICAM_DEVICE, ArvDevice)

/* Builds the node tree from xml (size bytes, a trailing comment allowed);
 * NULL with *error set when it is not a GenICam description. */
ArvDevice *zclp_genicam_device_new(const ZclpRegisterAccess *access, const char *xml, size_t size, GError **error);

G_END_DECLS

#endif
