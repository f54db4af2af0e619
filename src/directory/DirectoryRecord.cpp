/*
 * Creates, prints and frees records, each one heap block with its text fields inside it, so a
 * single free releases everything. Creation copies the caller's strings, which need not outlive
 * the call, and text too long for its field ends the process rather than being cut short.
 */
#include <directory_index/DirectoryRecord.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checked_alloc.h"

namespace {

// Copies text with its terminator into a field of field_size bytes, or, when it
// does not fit, reports the field and aborts without touching it.
void copy_verified(char *field, int field_size, const char *text,
                   const char *field_name) {
  const size_t size = static_cast<size_t>(field_size);
  // strnlen looks at no more than size bytes, so a result equal to size means that no terminator
  // was found within the field's room. In a field of 8 bytes, 7 characters fit and 8 do not.
  const size_t length = strnlen(text, size);
  if (length == size) {
    std::fprintf(stderr,
                 "DirectoryRecord_init: %s is longer than its limit of %d "
                 "characters\n",
                 field_name, field_size - 1);
    std::abort();
  }
  std::memcpy(field, text, length + 1);
}

}  // namespace

DirectoryRecord *DirectoryRecord_init(const char *phone_number,
                                      const char *name, const char *surname,
                                      int birth_date_year, int birth_date_month,
                                      int birth_date_day) {
  auto *record = static_cast<DirectoryRecord *>(
      checked_malloc(sizeof(DirectoryRecord), "DirectoryRecord_init: record"));
  copy_verified(record->phone_number, kPhoneNumberSize, phone_number,
                "phone_number");
  copy_verified(record->name, kNameSize, name, "name");
  copy_verified(record->surname, kSurnameSize, surname, "surname");
  record->birth_date_year = birth_date_year;
  record->birth_date_month = birth_date_month;
  record->birth_date_day = birth_date_day;
  return record;
}

void DirectoryRecord_destroy(DirectoryRecord **record) {
  std::free(*record);
  *record = nullptr;
}

void DirectoryRecord_print(DirectoryRecord *record) {
  std::printf("Phone Number: %s\n", record->phone_number);
  std::printf("Name: %s\n", record->name);
  std::printf("Surname: %s\n", record->surname);
  // The precision pads month and day to two digits: 1990, 3 and 7 print as 1990-03-07.
  std::printf("Birth Date: %d-%.2d-%.2d\n", record->birth_date_year,
              record->birth_date_month, record->birth_date_day);
}
