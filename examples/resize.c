/* resize IN OUT WIDTH HEIGHT: resizes an image file with Rezomat's library, as
 * "Rezomat IN OUT /HWIDTH /VHEIGHT" does. Exits with 0 when OUT was written, else prints why
 * and exits with 1.
 *
 *   cc -std=c99 resize.c $(pkg-config --cflags --libs rezomat) -o resize
 */
#include <stdio.h>
#include <stdlib.h>

#include <rezomat.h>

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s IN OUT WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const int width = atoi(argv[3]);
    const int height = atoi(argv[4]);
    rz_context *context = rz_context_new();
    if (context == NULL) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    int saved = 0;
    rz_image *source = rz_load(context, argv[1], 0, 0);
    if (source != NULL) {
        rz_image *result = rz_resize(context, source, width, height);
        if (result != NULL) {
            saved = rz_save(context, result, argv[2]);
            rz_image_free(result);
        }
        rz_image_free(source);
    }
    if (!saved) fprintf(stderr, "%s\n", rz_error_message(context));
    rz_context_free(context);
    return saved ? 0 : 1;
}
