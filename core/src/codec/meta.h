// The file meta information (group 0002): the table, its builder, its reader and its writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/result.h"

namespace morva::codec {

// The codec's own identity, written into every meta group it builds: a UID under the 2.25 root
// (derived from a fixed UUID) and a version name of at most 16 characters.
inline constexpr const char* IMPLEMENTATION_CLASS_UID = "2.25.145464518065545969114133621389303742465";
inline constexpr const char* IMPLEMENTATION_VERSION_NAME = "MORVA_FILE_010";

struct FileMetaTable {
  std::vector<std::uint8_t> information_version{0x00, 0x01};
  std::string media_storage_sop_class_uid;
  std::string media_storage_sop_instance_uid;
  std::string transfer_syntax;
  std::string implementation_class_uid;
  std::string implementation_version_name;
  std::string source_application_entity_title;
  std::string sending_application_entity_title;
  std::string receiving_application_entity_title;
  std::string private_information_creator_uid;
  std::optional<std::vector<std::uint8_t>> private_information;
};

class FileMetaTableBuilder {
 public:
  FileMetaTableBuilder& media_storage_sop_class_uid(std::string v) {
    t_.media_storage_sop_class_uid = std::move(v);
    return *this;
  }
  FileMetaTableBuilder& media_storage_sop_instance_uid(std::string v) {
    t_.media_storage_sop_instance_uid = std::move(v);
    return *this;
  }
  FileMetaTableBuilder& transfer_syntax(std::string v) {
    t_.transfer_syntax = std::move(v);
    return *this;
  }
  FileMetaTableBuilder& implementation_class_uid(std::string v) {
    t_.implementation_class_uid = std::move(v);
    return *this;
  }
  FileMetaTableBuilder& implementation_version_name(std::string v) {
    t_.implementation_version_name = std::move(v);
    return *this;
  }
  FileMetaTableBuilder& source_application_entity_title(std::string v) {
    t_.source_application_entity_title = std::move(v);
    return *this;
  }
  FileMetaTableBuilder& sending_application_entity_title(std::string v) {
    t_.sending_application_entity_title = std::move(v);
    return *this;
  }
  FileMetaTableBuilder& receiving_application_entity_title(std::string v) {
    t_.receiving_application_entity_title = std::move(v);
    return *this;
  }
  FileMetaTableBuilder& private_information_creator_uid(std::string v) {
    t_.private_information_creator_uid = std::move(v);
    return *this;
  }
  FileMetaTableBuilder& private_information(std::vector<std::uint8_t> v) {
    t_.private_information = std::move(v);
    return *this;
  }
  FileMetaTableBuilder& information_version(std::vector<std::uint8_t> v) {
    t_.information_version = std::move(v);
    return *this;
  }

  // Fails when no transfer syntax was given. The implementation class UID and version name default
  // to the codec's own; the SOP UIDs stay empty when not given.
  Result<FileMetaTable> build() const;

 private:
  FileMetaTable t_;
};

// Reads "DICM" at `pos` and the meta group after it (explicit VR little endian). Strict: a
// malformed element, a group length that disagrees with the elements, or a missing transfer syntax
// is an error. On success `pos` is set to the first byte after the group.
// With `require_transfer_syntax` false a group without (0002,0010) is accepted (empty syntax).
Result<FileMetaTable> read_file_meta(std::span<const std::uint8_t> buf, std::size_t& pos,
                                     bool require_transfer_syntax = true);
// Why the meta group could not be read from a file: its content (io false) or the reading itself
// (io true, the message the OS error's text).
struct MetaStreamError {
  std::string message;
  bool io = false;
};
// The same from a file at its current position.
Result<FileMetaTable, MetaStreamError> read_file_meta_stream(std::FILE* f);
// The meta group (without preamble and "DICM") with a correct group length.
std::vector<std::uint8_t> write_file_meta(const FileMetaTable& meta);

}  // namespace morva::codec
