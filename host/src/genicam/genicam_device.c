#include "genicam/genicam_device.h"

#include <string.h>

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
    g_set_error(error, ZCLP_REGISTER_ERROR, result, "%s", message);
    return FALSE;
}

/* 32-bit registers are little-endian words on this camera. */
static gboolean zclp_read_register(ArvDevice *device, guint64 address, guint32 *value, GError **error) {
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
    return self->xml;
}

static ArvGc *zclp_get_genicam(ArvDevice *device) { return ZCLP_GENICAM_DEVICE(device)->genicam; }

static void zclp_genicam_device_finalize(GObject *object) {
    ZclpGenicamDevice *self = ZCLP_GENICAM_DEVICE(object);
    g_clear_object(&self->genicam);
    g_free(self->xml);
    G_OBJECT_CLASS(zclp_genicam_device_parent_class)->finalize(object);
}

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
    static const char kEnd[] = "</RegisterDescription>";
    const size_t endLength = sizeof(kEnd) - 1;
    size_t length = strnlen(xml, size);
    for (size_t i = length; i >= endLength; --i) {
        if (memcmp(xml + i - endLength, kEnd, endLength) == 0) return i;
    }
    return length;
}

/* What Aravis's XML parser said while it built the node tree: it logs each
 * fault of the description in the "XML" domain, and the parse that follows a
 * fault logs a critical for every node it can no longer place. The first
 * fault is kept for one message; the rest are counted, never printed. */
typedef struct {
    char first[256];
    unsigned faults;
    unsigned others;
} ZclpParseMessages;

/* One line: the parser's trailing line end goes, and a control byte that a
 * quote from the description may hold becomes '?'. */
static void zclp_clean_line(char *text) {
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) {
        text[--length] = '\0';
    }
    for (size_t i = 0; i < length; ++i) {
        if ((unsigned char)text[i] < 0x20 || text[i] == 0x7F) text[i] = '?';
    }
}

static void zclp_on_parse_message(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data) {
    ZclpParseMessages *messages = data;
    const gboolean fault = domain != NULL && strcmp(domain, "XML") == 0 &&
                           (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0;
    if (!fault) {
        messages->others++;
        return;
    }
    if (messages->faults++ == 0 && message != NULL) {
        g_strlcpy(messages->first, message, sizeof(messages->first));
        zclp_clean_line(messages->first);
    }
}

/* arv_gc_new with its messages caught; *fault gets the description's first
 * XML fault ("Entity 'x' not defined (and 12 more)"), or stays empty. */
static ArvGc *zclp_parse_description(ArvDevice *device, const char *xml, size_t size, char *fault, size_t room) {
    ZclpParseMessages messages;
    memset(&messages, 0, sizeof(messages));
    const GLogLevelFlags levels = (GLogLevelFlags)(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR);
    const char *domains[] = {"XML", NULL, "Aravis", "GLib-GObject"};
    guint handlers[4];
    for (size_t i = 0; i < 4; ++i) handlers[i] = g_log_set_handler(domains[i], levels, zclp_on_parse_message, &messages);
    ArvGc *genicam = arv_gc_new(device, xml, size);
    for (size_t i = 0; i < 4; ++i) g_log_remove_handler(domains[i], handlers[i]);
    fault[0] = '\0';
    if (messages.faults == 1) {
        g_snprintf(fault, room, "%s", messages.first);
    } else if (messages.faults > 1) {
        g_snprintf(fault, room, "%s (and %u more)", messages.first, messages.faults - 1);
    }
    return genicam;
}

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
    char fault[320];
    self->genicam = zclp_parse_description(ARV_DEVICE(self), self->xml, self->size, fault, sizeof(fault));
    if (fault[0] != '\0') {
        /* A description the parser stumbled over is not evaluated, even when
         * a Root came through: what follows the fault may be missing. */
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_GENICAM_NOT_FOUND,
                    "the camera's description cannot be parsed: %s", fault);
        g_object_unref(self);
        return NULL;
    }
    if (self->genicam == NULL || arv_gc_get_node(self->genicam, "Root") == NULL) {
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_GENICAM_NOT_FOUND,
                    "the camera's description has no Root category");
        g_object_unref(self);
        return NULL;
    }
    return ARV_DEVICE(self);
}
