/* hello_vessa: text, a picture and an HTTP request through libvessa's C
 * interface.
 *
 *   hello_vessa PICTURE.png OUT.gif URL
 *
 * prints a greeting in upper case with its length in UTF-16 units, loads the PNG, turns it grey and saves it
 * as a GIF, then fetches URL and prints the status and the body. Exit status 0
 * when every step succeeded. */
#include <stdio.h>
#include <uchar.h>

#include "vessa/codecs/gif.h"
#include "vessa/codecs/png.h"
#include "vessa/core/stream.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/vessa.h"
#include "vessa/imaging/bitmap.h"
#include "vessa/imaging/grey.h"
#include "vessa/net/http/client.h"

/* Every call leaves its outcome in the calling thread's error record. */
static int report(const char* step) {
  if (Err_GetCode() == 0) return 0;
  UTF8STR_* text = NULL;
  Utf8Str_InitWide(&text, Err_GetMessage(), -1);
  fprintf(stderr, "%s failed: %d %s\n", step, (int)Err_GetCode(), Utf8Str_CStr(&text));
  Utf8Str_Release(&text);
  return 1;
}

static int text(void) {
  UNISTR_* greeting = NULL;
  UTF8STR_* shown = NULL;
  UniStr_InitUtf8(&greeting, "hello from vessa", -1);
  UniStr_ToUpper(&greeting);
  Utf8Str_InitUniStr(&shown, &greeting);
  printf("text: %s (%d UTF-16 units)\n", Utf8Str_CStr(&shown), (int)UniStr_Length(&greeting));
  Utf8Str_Release(&shown);
  UniStr_Release(&greeting);
  return report("text");
}

static int picture(const char* input, const char* output) {
  /* Paths are UTF-16: made from the command line's UTF-8. */
  UNISTR_* from = NULL;
  UNISTR_* to = NULL;
  UniStr_InitUtf8(&from, input, -1);
  UniStr_InitUtf8(&to, output, -1);
  BITMAP_ colour, grey;
  Bitmap_Init(&colour, BitmapKindDib);
  Bitmap_Init(&grey, BitmapKindDib);
  int failed = 0;
  Png_LoadFile(&colour, UniStr_CStr(&from), NULL);
  failed = report("load");
  if (!failed) {
    Err_Set(0, NULL, 0);
    Bitmap_ToGrey(&colour, &grey, 8);
    failed = report("grey");
  }
  if (!failed) {
    Gif_SaveFile(&grey, UniStr_CStr(&to), -1);
    failed = report("save");
  }
  if (!failed)
    printf("picture: %d x %d, %d bits per pixel, saved grey at %d bits per pixel\n", (int)colour.width,
           (int)colour.height, (int)colour.bitsPerPixel, (int)grey.bitsPerPixel);
  Bitmap_Destroy(&grey);
  Bitmap_Destroy(&colour);
  UniStr_Release(&to);
  UniStr_Release(&from);
  return failed;
}

static int request(const char* url) {
  HTTPCLIENT_ client;
  MEM_STREAM_ body;
  HttpClient_Init(&client);
  MemStream_Init(&body.stream);
  Err_Set(0, NULL, 0);
  int32_t got = HttpClient_Get(&client, url, &body.stream, NULL, NULL);
  int failed = got < 0 || report("request");
  if (!failed)
    printf("http: %s, %d bytes: %.*s\n", Utf8Str_CStr(&client.message.statusCode), (int)body.data.size,
           (int)body.data.size, (const char*)MemStream_Data(&body.stream));
  body.stream.procs.close(&body.stream);
  HttpClient_Destroy(&client);
  return failed;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: hello_vessa PICTURE.png OUT.gif URL\n");
    return 2;
  }
  int failed = text();
  failed |= picture(argv[1], argv[2]);
  failed |= request(argv[3]);
  return failed;
}
