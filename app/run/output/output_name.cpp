/*
 * Parse cuts a template once into literal and field pieces, and the const methods walk these
 * pieces with the values of one URL. Segments are checked twice: Parse checks those made of
 * literals alone, Render checks every segment of the finished path, because values can change what
 * a segment is. Folder and Existing go through Render and so share its refusals; Key walks the
 * pieces itself and refuses nothing. The free functions at the end work on plain strings: they
 * take a name from a URL, cut off its extension and number a clashing name.
 */
#include "app/run/output/output_name.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/escapes.h"
#include "base/split_url.h"
#include "base/text.h"

namespace pixreel {

namespace {

// Names match exactly. Glob values have no row: ReadPieces tries ReadValueIndex only when no name
// here matches.
constexpr std::array<std::pair<std::string_view, TNameField>, 6> kFields = {{
    {"n", TNameField::Number},
    {"name", TNameField::Name},
    {"stem", TNameField::Stem},
    {"ext", TNameField::Extension},
    {"stamp", TNameField::Stamp},
    {"host", TNameField::Host},
}};

// A value of digits padded to Width digits, its own leading zeros dropped
// first ("007" as {n:2} is "07"); any other value stays as it is.
std::string Padded(std::string Value, int Width) {
  if (Width <= 0 || Value.empty() || Value.find_first_not_of("0123456789") != std::string::npos) return Value;
  // For a value of zeros alone the search gives npos, and the min keeps the last digit: "000" as
  // {n:2} becomes "0", then "00". The size is at least 1 here, so the subtraction cannot wrap.
  const size_t digit = std::min(Value.find_first_not_of('0'), Value.size() - 1);
  Value.erase(0, digit);
  // The width is a minimum: "1234" as {n:2} stays "1234".
  if (Value.size() < static_cast<size_t>(Width))
    Value.insert(0, static_cast<size_t>(Width) - Value.size(), '0');
  return Value;
}

std::string Value(const TNameFields& Fields, TNameField Field, size_t Index) {
  switch (Field) {
    case TNameField::Number:
      return Fields.Number;
    case TNameField::Name:
      return Fields.Name;
    case TNameField::Stem:
      return NameStem(Fields.Name);
    case TNameField::Extension:
      return Fields.Extension;
    case TNameField::Stamp:
      return Fields.Stamp;
    case TNameField::Host:
      return Fields.Host;
    case TNameField::Value:
      // Index counts from 1, as in the template. Render refuses an index past the URL's values
      // before it gets here; Key does not, and takes the empty text.
      return Index >= 1 && Index <= Fields.Values.size() ? Fields.Values[Index - 1] : std::string();
  }
  return {};
}

// "3" of "{n:3}": 1 to kMaxWidth, else 0.
int ReadWidth(std::string_view Text) {
  // Two digits at most, so stoi can neither throw nor overflow. The empty text of "{n:}" gives 0
  // as well, which ReadPieces refuses.
  if (Text.empty() || Text.size() > 2 || Text.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  const int width = std::stoi(std::string(Text));
  return width <= TOutputName::kMaxWidth ? width : 0;
}

// "2" of "{2}": 1 to kMaxValue, else 0.
size_t ReadValueIndex(std::string_view Text) {
  // A leading zero is refused, so "{01}" is an unknown field and 0 is free to mean "not an index".
  // The limit of two digits is what keeps the result within kMaxValue; raising that constant means
  // changing this test too.
  if (Text.empty() || Text.size() > 2 || Text[0] == '0' ||
      Text.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  return static_cast<size_t>(std::stoi(std::string(Text)));
}

// A segment's own check, the same for the template's literal segments and
// for rendered ones. Empty when it is fine.
std::string SegmentProblem(std::string_view Segment, std::string_view Template) {
  const std::string quoted = "\"" + std::string(Template) + "\"";
  // Two slashes in a row ("a//b") and a slash at the end ("a/") both come here as an empty
  // segment.
  if (Segment.empty()) return "The output name " + quoted + " has an empty file or folder name.";
  if (Segment == "..") return "The output name " + quoted + " would leave the folder (\"..\").";
  if (Segment == ".") return "The output name " + quoted + " has a \".\" segment; leave it out.";
  return {};
}

std::string ValueProblem(const std::string& Field, const std::string& Value) {
  return "The value of " + Field + " (\"" + Value + "\") would leave the folder.";
}

std::string RenderedProblem(const std::string& Problem, const std::string& Path) {
  return Problem + " It came out as \"" + Path + "\".";
}

}  // namespace

std::optional<TOutputName> TOutputName::Parse(std::string_view Template, std::string& Error) {
  std::string problem = WholeProblem(Template);
  TOutputName out;
  // When ReadPieces returns false it has already put its message in problem, and the literal check
  // is skipped, so that message is the one reported.
  if (problem.empty() && ReadPieces(Template, out.pieces_, problem))
    problem = LiteralProblem(out.pieces_, Template);
  if (problem.empty()) return out;
  Error = std::move(problem);
  return std::nullopt;
}

std::string TOutputName::WholeProblem(std::string_view Template) {
  if (Template.empty()) return "The output name is empty.";
  if (Template.front() == '/')
    return "The output name \"" + std::string(Template) +
           "\" is an absolute path; it must stay inside the folder.";
  // Key relies on this too: it marks an open field with a NUL, which no literal may then hold.
  if (Template.find('\0') != std::string_view::npos) return "The output name holds a NUL byte.";
  return {};
}

bool TOutputName::ReadPieces(std::string_view Template, std::vector<TPiece>& Pieces, std::string& Error) {
  const std::string quoted = "\"" + std::string(Template) + "\"";
  // Adjacent literal text is joined into one piece, so "a{{b" is the single piece "a{b" and a new
  // piece starts only after a field.
  auto literal = [&Pieces](std::string_view text) {
    if (Pieces.empty() || Pieces.back().IsField) Pieces.push_back({});
    Pieces.back().Text += text;
  };
  for (size_t i = 0; i < Template.size();) {
    const char c = Template[i];
    // Doubled braces are tested before single ones: "{{n}}" is the text "{n}", and "{{{n}" is a
    // brace followed by the field {n}.
    if ((c == '{' || c == '}') && i + 1 < Template.size() && Template[i + 1] == c) {
      literal(Template.substr(i, 1));
      i += 2;
      continue;
    }
    if (c == '}') {
      Error = "The output name " + quoted + " has a \"}\" without \"{\" (write \"}}\" for a brace).";
      return false;
    }
    if (c != '{') {
      literal(Template.substr(i, 1));
      ++i;
      continue;
    }
    const size_t close = Template.find('}', i + 1);
    if (close == std::string_view::npos) {
      Error = "The output name " + quoted + " has a \"{\" without \"}\" (write \"{{\" for a brace).";
      return false;
    }
    const std::string_view inside = Template.substr(i + 1, close - i - 1);
    const std::string_view name = inside.substr(0, inside.find(':'));
    // Number only fills the place until the name is looked up below. Text keeps the field as it
    // was typed, for the messages.
    TPiece piece{true, TNameField::Number, std::string(Template.substr(i, close - i + 1))};
    const auto known =
        std::find_if(kFields.begin(), kFields.end(), [&](const auto& Row) { return Row.first == name; });
    if (known != kFields.end()) {
      piece.Field = known->second;
    } else if ((piece.Value = ReadValueIndex(name)) > 0) {
      piece.Field = TNameField::Value;
    } else {
      Error =
          "The output name " + quoted + " has an unknown field {" + std::string(inside) +
          "}; the fields are {n}, {name}, {stem}, {ext}, {stamp} and {host}, and {1}, {2} ... with --glob.";
      return false;
    }
    // The name is shorter than the inside exactly when there is a colon, even with nothing after
    // it. Without one Width stays 0, which Padded takes as "leave it alone".
    if (name.size() < inside.size()) {
      const bool number = piece.Field == TNameField::Number || piece.Field == TNameField::Value;
      piece.Width = ReadWidth(inside.substr(name.size() + 1));
      if (!number || piece.Width == 0) {
        Error = "The output name " + quoted + " has " + piece.Text +
                "; only {n} and {1}, {2} ... take a width, " + "as {n:W} with W from 1 to " +
                std::to_string(kMaxWidth) + ".";
        return false;
      }
    }
    Pieces.push_back(std::move(piece));
    i = close + 1;
  }
  return true;
}

std::string TOutputName::LiteralProblem(const std::vector<TPiece>& Pieces, std::string_view Template) {
  // Segments made of literals alone are checked now; those with fields
  // again once rendered.
  std::string segment;
  bool has_field = false;
  // Ends a segment at a slash or at the end of the template. In "a/{n}/../b" the segment "a"
  // passes, the one with the field is left to Render, and ".." is refused.
  auto end_segment = [&]() {
    std::string problem = has_field ? std::string() : SegmentProblem(segment, Template);
    segment.clear();
    has_field = false;
    return problem;
  };
  for (const TPiece& piece : Pieces) {
    if (piece.IsField) {
      has_field = true;
      continue;
    }
    for (char c : piece.Text) {
      if (c != '/') {
        segment += c;
        continue;
      }
      if (std::string problem = end_segment(); !problem.empty()) return problem;
    }
  }
  // The text after the last slash has no slash to end it, so it is checked here; for "a/" it is
  // empty and refused.
  return end_segment();
}

std::optional<std::string> TOutputName::Render(const TNameFields& Fields, std::string& Error) const {
  std::string path;
  std::string shown;  // the template, for the messages
  for (const TPiece& piece : pieces_) {
    if (!piece.IsField) {
      path += piece.Text;
      shown += piece.Text;
      continue;
    }
    if (piece.Field == TNameField::Value && piece.Value > Fields.Values.size()) {
      Error = "The output name has " + piece.Text + ", but the URL has " +
              std::to_string(Fields.Values.size()) + " glob values.";
      return std::nullopt;
    }
    const std::string value = Padded(Value(Fields, piece.Field, piece.Value), piece.Width);
    const std::string& field = piece.Text;
    shown += field;
    // With this check a "/" in the path can only come from the template's own text, which Folder
    // relies on when it looks for slashes in literals alone.
    if (value.find('/') != std::string::npos || value.find('\0') != std::string::npos) {
      Error = ValueProblem(field, value);
      return std::nullopt;
    }
    path += value;
  }
  size_t start = 0;
  // The joined path is checked, not the single values, since a segment may be made of several
  // pieces: "{1}{2}" with the values "." and "." comes out as "..".
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view segment =
        std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (std::string problem = SegmentProblem(segment, shown); !problem.empty()) {
      Error = RenderedProblem(problem, path);
      return std::nullopt;
    }
    // The size counts bytes, so a name with multi-byte characters reaches the limit with fewer
    // characters.
    if (segment.size() > kMaxSegment) {
      Error = "The file name \"" + std::string(segment) + "\" is too long.";
      return std::nullopt;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return path;
}

bool TOutputName::Uses(TNameField Field) const {
  for (const TPiece& piece : pieces_)
    if (piece.IsField && piece.Field == Field) return true;
  return false;
}

size_t TOutputName::HighestValue() const {
  size_t highest = 0;
  for (const TPiece& piece : pieces_)
    if (piece.IsField && piece.Field == TNameField::Value) highest = std::max(highest, piece.Value);
  return highest;
}

std::string TOutputName::Folder(const TNameFields& Fields) const {
  // A slash after {ext} or {stamp} means that field is part of a folder name, so the folder is not
  // known yet: "{stamp}/{n}" gives "", while "{host}/{stamp}" gives the host.
  bool late_field = false;
  for (const TPiece& piece : pieces_) {
    if (piece.IsField)
      late_field = late_field || piece.Field == TNameField::Extension || piece.Field == TNameField::Stamp;
    else if (late_field && piece.Text.find('/') != std::string::npos)
      return {};
  }
  // Stand-ins: neither is in the folder part.
  TNameFields with = Fields;
  // Both are non-empty, so that a last segment of {ext} alone is not refused as empty: "a/{ext}"
  // renders as "a/.x" and the folder is "a".
  with.Extension = ".x";
  with.Stamp = "0";
  std::string error;
  const std::optional<std::string> path = Render(with, error);
  // A refused rendering and a name without a slash both end as npos and give ""; the message is
  // dropped.
  const size_t slash = path ? path->rfind('/') : std::string::npos;
  return slash == std::string::npos ? std::string() : path->substr(0, slash);
}

// Values are padded as in Render, so with {n:3} the numbers "7" and "007" give one key.
std::string TOutputName::Key(const TNameFields& Fields) const {
  std::string key;
  for (const TPiece& piece : pieces_) {
    if (!piece.IsField)
      key += piece.Text;
    else if (piece.Field == TNameField::Extension || piece.Field == TNameField::Stamp)
      key += '\0';  // no value holds one
    else
      key += Padded(Value(Fields, piece.Field, piece.Value), piece.Width);
  }
  return key;
}

std::optional<std::string> TOutputName::Existing(const std::string& Folder, const TNameFields& Fields,
                                                 const std::vector<std::string>& Extensions) const {
  auto exists = [&Folder](const std::string& Relative) {
    struct stat st {};
    // Any entry counts, a dangling link too: a save would not replace it.
    return ::lstat((Folder + "/" + Relative).c_str(), &st) == 0;
  };
  std::string error;
  if (!Uses(TNameField::Extension)) {
    std::optional<std::string> path = Render(Fields, error);
    if (path && exists(*path)) return path;
    return std::nullopt;
  }
  TNameFields with = Fields;
  for (const std::string& ext : Extensions) {
    with.Extension = ext;
    // A rendering that is refused counts as not there, and the next extension is still tried. The
    // order of Extensions decides which of several entries is returned.
    std::optional<std::string> path = Render(with, error);
    if (path && exists(*path)) return path;
  }
  return std::nullopt;
}

std::string UrlName(std::string_view Url) {
  std::string path = SplitUrl(Url).Path;
  // The fragment goes before the last slash is looked for, or "p.jpg#a/b" would give "b".
  if (size_t hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  const std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
  // Decoding comes after the split, so an encoded slash does not cut the name: "a%2Fb" becomes
  // "a_b". Encoded dots are decoded in time to be dropped below.
  std::string name = PercentDecoded(last);
  for (char& c : name)
    if (c == '/' || IsControlByte(static_cast<unsigned char>(c))) c = '_';
  // A name of dots alone, such as "..", becomes empty.
  const size_t first = name.find_first_not_of('.');
  return first == std::string::npos ? std::string() : name.substr(first);
}

std::string NameStem(std::string_view Name) {
  const size_t dot = Name.rfind('.');
  // Only the last extension goes: "a.tar.gz" gives "a.tar", and ".x" stays whole.
  if (dot == std::string_view::npos || dot == 0) return std::string(Name);
  return std::string(Name.substr(0, dot));
}

std::string ClashName(std::string_view Path, int Clash) {
  if (Clash == 0) return std::string(Path);
  const size_t slash = Path.rfind('/');
  const size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = Path.rfind('.');
  // A dot in a folder name or at the start of the last segment begins no extension: for clash 2,
  // "a.b/c" becomes "a.b/c-2" and "a/.x" becomes "a/.x-2".
  if (dot == std::string_view::npos || dot <= begin) dot = Path.size();
  return std::string(Path.substr(0, dot)) + "-" + std::to_string(Clash) + std::string(Path.substr(dot));
}

}  // namespace pixreel
