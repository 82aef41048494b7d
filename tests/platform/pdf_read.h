// PDFs that the code under test wrote, read back through poppler.
#pragma once
#include <gtest/gtest.h>
#include <poppler.h>

#include <filesystem>

namespace pdftest {

// A PDF read back through poppler; a file that does not open fails the test.
struct Document {
  PopplerDocument* doc = nullptr;
  explicit Document(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    doc = poppler_document_new_from_file(uri, nullptr, &error);
    g_free(uri);
    if (error) {
      ADD_FAILURE() << path << ": " << error->message;
      g_error_free(error);
    }
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() {
    if (doc) g_object_unref(doc);
  }
  int Pages() const { return doc ? poppler_document_get_n_pages(doc) : 0; }
};

}  // namespace pdftest
