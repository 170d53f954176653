/*
 * Extracts the package, versions and target SDK by walking the protocol-buffer wire format by
 * hand. Reader splits one message into fields, element_of turns one node into a name, attributes
 * and undecoded children, and parse_aab_manifest applies it to the root and then to the root's
 * direct children. Everything in between is a view into the caller's bytes, which must stay alive
 * during the parse; the returned manifest owns its strings.
 */
#include "builds/aab_manifest.hpp"

#include <vector>

#include "core/text.hpp"

namespace bq::builds {

namespace {

// One field of a protocol-buffer message: its number, and either its varint
// value or its length-delimited bytes.
struct Field {
  std::uint32_t number = 0;
  std::uint32_t wire = 0;
  std::uint64_t varint = 0;
  std::string_view bytes;
};

// Steps through one message without copying it. A broken reader stays broken, so a caller that
// must tell damage from a normal end asks broken() after its loop.
class Reader {
 public:
  explicit Reader(std::string_view data) : m_data(data) {}

  // False at the end, and for malformed input (then broken() is true).
  bool next(Field& field) {
    if (m_pos >= m_data.size() || m_broken) return false;
    std::uint64_t key = 0;
    if (!varint(key)) return fail();
    // The low three bits are the wire type and the rest is the field number: key 0x1A (26) gives
    // field 3, wire type 2.
    field = Field{static_cast<std::uint32_t>(key >> 3), static_cast<std::uint32_t>(key & 7), 0, {}};
    switch (field.wire) {
      case 0:
        if (!varint(field.varint)) return fail();
        return true;
      // Fixed-width fields are stepped over but still returned, with varint 0 and no bytes, so
      // callers check the wire type before using a value.
      case 1:
        return skip(8);
      case 2: {
        std::uint64_t size = 0;
        // The size is compared with the bytes left, not added to m_pos, so a huge size cannot
        // overflow the sum.
        if (!varint(size) || size > m_data.size() - m_pos) return fail();
        field.bytes = m_data.substr(m_pos, size);
        m_pos += size;
        return true;
      }
      case 5:
        return skip(4);
      default:
        return fail();
    }
  }
  bool broken() const { return m_broken; }

 private:
  bool varint(std::uint64_t& out) {
    out = 0;
    // Seven bits per byte, lowest group first: AC 02 gives 44 + (2 << 7) = 300. A tenth byte that
    // still has its high bit set makes the number malformed.
    for (int shift = 0; shift < 64; shift += 7) {
      if (m_pos >= m_data.size()) return false;
      auto byte = static_cast<unsigned char>(m_data[m_pos++]);
      out |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  }
  bool skip(std::size_t n) {
    if (n > m_data.size() - m_pos) return fail();
    m_pos += n;
    return true;
  }
  bool fail() {
    m_broken = true;
    return false;
  }

  std::string_view m_data;
  std::size_t m_pos = 0;
  bool m_broken = false;
};

struct Attribute {
  std::string_view name, value;
  std::optional<std::int64_t> number;  // compiled as an integer
};

struct Element {
  std::string_view name;
  std::vector<Attribute> attributes;
  std::vector<std::string_view> children;  // XmlNode messages
};

// Item.prim (7) → Primitive.int_decimal_value (6) or int_hexadecimal_value (7).
std::optional<std::int64_t> compiled_integer(std::string_view item) {
  Reader reader(item);
  Field field;
  while (reader.next(field)) {
    if (field.number != 7 || field.wire != 2) continue;
    Reader prim(field.bytes);
    // Narrowing to 32 bits restores the sign: a negative integer is stored as a ten-byte varint,
    // and one with all 64 bits set comes back as -1, which number_of then refuses.
    Field value;
    while (prim.next(value))
      if ((value.number == 6 || value.number == 7) && value.wire == 0)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.varint));
  }
  return std::nullopt;
}

// XmlNode: element (1) or text (2). XmlElement: name (3), attribute (4), child (5).
// XmlAttribute: name (2), value (3), compiled_item (6).
std::optional<Element> element_of(std::string_view node) {
  Reader reader(node);
  Field field;
  std::optional<std::string_view> body;
  while (reader.next(field))
    if (field.number == 1 && field.wire == 2) body = field.bytes;
  // A text node has no element body, so it gives none just as damaged bytes do.
  if (reader.broken() || !body) return std::nullopt;
  Element element;
  Reader fields(*body);
  while (fields.next(field)) {
    if (field.wire != 2) continue;
    if (field.number == 3) {
      element.name = field.bytes;
    } else if (field.number == 5) {
      element.children.push_back(field.bytes);
    } else if (field.number == 4) {
      Attribute attribute;
      Reader parts(field.bytes);
      Field part;
      while (parts.next(part)) {
        if (part.wire != 2) continue;
        if (part.number == 2) attribute.name = part.bytes;
        if (part.number == 3) attribute.value = part.bytes;
        if (part.number == 6) attribute.number = compiled_integer(part.bytes);
      }
      if (parts.broken()) return std::nullopt;
      element.attributes.push_back(attribute);
    }
  }
  if (fields.broken()) return std::nullopt;
  return element;
}

std::optional<std::uint32_t> number_of(const Attribute& attribute) {
  // The written text decides when there is one; the compiled integer counts only for an empty
  // text.
  if (!attribute.value.empty())
    return core::parse_u32(core::trim(attribute.value), core::PlusSign::refused);
  if (attribute.number && *attribute.number >= 0 && *attribute.number <= 0xFFFFFFFFll)
    return static_cast<std::uint32_t>(*attribute.number);
  return std::nullopt;
}

}  // namespace

std::optional<AabManifest> parse_aab_manifest(std::string_view bytes) {
  auto root = element_of(bytes);
  if (!root || root->name != "manifest") return std::nullopt;
  AabManifest manifest;
  for (const auto& attribute : root->attributes) {
    if (attribute.name == "package") manifest.package = core::lossy_utf8(attribute.value);
    if (attribute.name == "versionName") manifest.version_name = core::lossy_utf8(attribute.value);
    if (attribute.name == "versionCode") manifest.version_code = number_of(attribute);
  }
  for (auto child : root->children) {
    // A child that cannot be decoded is skipped, so it costs at most its own values and not the
    // whole manifest.
    auto element = element_of(child);
    if (!element || element->name != "uses-sdk") continue;
    for (const auto& attribute : element->attributes)
      if (attribute.name == "targetSdkVersion") manifest.target_sdk = number_of(attribute);
  }
  return manifest;
}

}  // namespace bq::builds
