/*
 * Presents a camera reached through two register access callbacks as an Aravis device, so that
 * GenICam nodes can be read and written through it. The constructor trims the camera's
 * description, keeps a copy and builds the node tree from it, with the new device as the tree's
 * way to the registers. Register calls become four-byte memory calls, and these go to the
 * callbacks, whose nonzero results come back as GError codes.
 */
#include "genicam_device.h"

#include <string.h>

/* The parent must stay the first member, since GObject casts treat a pointer to this struct as a
   pointer to its parent. The access struct is copied in, but its context is only a pointer and
   must outlive the device. The xml text and the node tree belong to the device and go in finalize. */
struct _ZclpGenicamDevice {
    ArvDevice parent;
    ZclpRegisterAccess access;
    char *xml;
    size_t size;
    ArvGc *genicam;
};

G_DEFINE_TYPE(ZclpGenicamDevice, zclp_genicam_device, ARV_TYPE_DEVICE)

GQuark zclp_register_error_quark(void) { return g_quark_from_static_string("zclp-register-error-quark"); }

static gboolean zclp_read_memory(ArvDevice *device, guint64 address, guint32 size, void *buffer, GError **error) {
    ZclpGenicamDevice *self = ZCLP_GENICAM_DEVICE(device);
    /* Starts empty, so a callback that fails without writing a text gives an empty message, not
       stray bytes. */
    char message[512] = "";
    const int32_t result = self->access.read(self->access.context, address, buffer, size, message, sizeof(message));
    if (result == 0) return TRUE;
    g_set_error(error, ZCLP_REGISTER_ERROR, result, "%s", message);
    return FALSE;
}

static gboolean zclp_write_memory(ArvDevice *device, guint64 address, guint32 size, void *buffer, GError **error) {
    ZclpGenicamDevice *self = ZCLP_GENICAM_DEVICE(device);
    char message[512] = "";
    const int32_t result = self->access.write(self->access.context, address, buffer, size, message, sizeof(message));
    if (result == 0) return TRUE;
    /* The text goes through "%s" because a percent sign in it would otherwise be read as a format. */
    g_set_error(error, ZCLP_REGISTER_ERROR, result, "%s", message);
    return FALSE;
}

/* 32-bit registers are little-endian words on this camera. */
static gboolean zclp_read_register(ArvDevice *device, guint64 address, guint32 *value, GError **error) {
    /* The bytes 78 56 34 12 give 0x12345678. Each byte is widened to 32 unsigned bits before its
       shift, as a plain byte would become a signed int and could overflow at 24. On failure *value
       stays untouched. */
    guint8 bytes[4];
    if (!zclp_read_memory(device, address, 4, bytes, error)) return FALSE;
    *value = (guint32)bytes[0] | (guint32)bytes[1] << 8 | (guint32)bytes[2] << 16 | (guint32)bytes[3] << 24;
    return TRUE;
}

static gboolean zclp_write_register(ArvDevice *device, guint64 address, guint32 value, GError **error) {
    guint8 bytes[4] = {(guint8)value, (guint8)(value >> 8), (guint8)(value >> 16), (guint8)(value >> 24)};
    return zclp_write_memory(device, address, 4, bytes, error);
}

static const char *zclp_get_genicam_xml(ArvDevice *device, size_t *size) {
    ZclpGenicamDevice *self = ZCLP_GENICAM_DEVICE(device);
    *size = self->size;
    /* The text stays the device's own: callers must not free it or use it after the device is
       gone. */
    return self->xml;
}

static ArvGc *zclp_get_genicam(ArvDevice *device) { return ZCLP_GENICAM_DEVICE(device)->genicam; }

static void zclp_genicam_device_finalize(GObject *object) {
    ZclpGenicamDevice *self = ZCLP_GENICAM_DEVICE(object);
    /* Both g_clear_object and g_free accept NULL, so a device given up halfway through
       construction can be finalised here too. The parent's finalize comes last. */
    g_clear_object(&self->genicam);
    g_free(self->xml);
    G_OBJECT_CLASS(zclp_genicam_device_parent_class)->finalize(object);
}

/* GObject hands over instances filled with zeros, so the pointers already start as NULL. */
static void zclp_genicam_device_init(ZclpGenicamDevice *self) { (void)self; }

static void zclp_genicam_device_class_init(ZclpGenicamDeviceClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    ArvDeviceClass *device_class = ARV_DEVICE_CLASS(klass);
    object_class->finalize = zclp_genicam_device_finalize;
    device_class->get_genicam_xml = zclp_get_genicam_xml;
    device_class->get_genicam = zclp_get_genicam;
    device_class->read_memory = zclp_read_memory;
    device_class->write_memory = zclp_write_memory;
    device_class->read_register = zclp_read_register;
    device_class->write_register = zclp_write_register;
}

/* The description as the driver delivers it ends with a comment after the
 * root element; the node tree is built from the text before it. */
static size_t zclp_description_length(const char *xml, size_t size) {
    /* sizeof counts the closing NUL, so endLength is 22, the length of the tag itself. */
    static const char kEnd[] = "</RegisterDescription>";
    const size_t endLength = sizeof(kEnd) - 1;
    size_t length = strnlen(xml, size);
    /* Searches backwards for the last closing tag and returns the offset just after it: if the tag
       ends at byte 100 and a comment follows, the result is 100. The loop bound keeps xml + i -
       endLength from pointing before the text. Without a closing tag the whole text counts. */
    for (size_t i = length; i >= endLength; --i) {
        if (memcmp(xml + i - endLength, kEnd, endLength) == 0) return i;
    }
    return length;
}

/* Returns a new reference that the caller must release, or NULL with the error set. The
   description is copied, so the caller's buffer may go afterwards. */
ArvDevice *zclp_genicam_device_new(const ZclpRegisterAccess *access, const char *xml, size_t size, GError **error) {
    const size_t length = zclp_description_length(xml, size);
    if (length == 0 || strstr(xml, "<RegisterDescription") == NULL) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_GENICAM_NOT_FOUND,
                    "the camera's description is not a GenICam register description");
        return NULL;
    }
    ZclpGenicamDevice *self = g_object_new(ZCLP_TYPE_GENICAM_DEVICE, NULL);
    self->access = *access;
    self->xml = g_strndup(xml, length);
    self->size = length;
    self->genicam = arv_gc_new(ARV_DEVICE(self), self->xml, self->size);
    if (self->genicam == NULL || arv_gc_get_node(self->genicam, "Root") == NULL) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_GENICAM_NOT_FOUND,
                    "the camera's description has no Root category");
        /* Dropping the only reference runs finalize, which frees the copied text and the tree if
           there is one. */
        g_object_unref(self);
        return NULL;
    }
    return ARV_DEVICE(self);
}
