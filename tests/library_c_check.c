/* The public header as a C99 program sees it: a resize through the library from C. */
#include "rezomat.h"

int LibraryUsableFromC(const char *input, const char *output);

int LibraryUsableFromC(const char *input, const char *output)
{
    rz_context *context = rz_context_new();
    rz_image *source;
    rz_image *resized;
    int saved = 0;
    if (!context) return 0;
    source = rz_load(context, input, 0, 0);
    resized = source ? rz_resize(context, source, 15, 10) : NULL;
    if (resized) saved = rz_save(context, resized, output);
    rz_image_free(resized);
    rz_image_free(source);
    rz_context_free(context);
    return saved;
}
