// The raster decoders' module, embedded whole in the executable; icon_import.cpp loads it from
// memory on the first raster import.
#define TARNBECK_TEXT(x) #x
#define TARNBECK_QUOTED(x) TARNBECK_TEXT(x)

__asm__(".section .rodata,\"a\",@progbits\n"
        ".balign 64\n"
        ".globl tarnbeck_raster_codec_module\n"
        "tarnbeck_raster_codec_module:\n"
        ".incbin \"" TARNBECK_QUOTED(TARNBECK_RASTER_CODEC_MODULE) "\"\n"
        ".globl tarnbeck_raster_codec_module_end\n"
        "tarnbeck_raster_codec_module_end:\n"
        ".previous\n");
