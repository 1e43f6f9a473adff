// Checks every relative link of every Markdown file under a tree: the file
// it names must exist, and a "#fragment" must name a heading of that file as
// GitHub makes heading anchors. Prints one line per broken link; status 1
// when there is one.
//
// markdown_links ROOT
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Collects the Markdown files under a root, extracts the link targets from their prose and checks
// the relative ones against the disk. A target with a fragment is also looked up among the anchors
// of the file it names, which `anchors_of` gathers from headings and explicit attributes. Headings
// and links both come through `prose_lines`, so neither is taken from a fenced block. `main` sorts
// the files, keeps the anchors it has already worked out and turns the count of broken links into
// the exit status.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a file outside fenced code blocks; code inside them is not
// Markdown.
std::vector<std::string> prose_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool fenced = false;
    while (std::getline(in, line)) {
        const size_t indent = line.find_first_not_of(' ');
        // Up to three spaces may precede a fence; four would make the line indented code. Only the
        // first three marks are compared, so an opening "```cpp" counts too. A blank line has no
        // indent and is passed over by the first test.
        if (indent != std::string::npos && indent < 4 && line.compare(indent, 3, "```") == 0) {
            fenced = !fenced;
            continue;
        }
        if (!fenced)
            lines.push_back(line);
    }
    return lines;
}

// Inline code spans hold no links.
std::string without_code_spans(const std::string &line) {
    std::string out;
    // The state starts afresh on each line. From "see `[a](b)` and [c](d)" only the second link is
    // left for `link_targets`.
    bool code = false;
    for (char c : line) {
        if (c == '`')
            code = !code;
        else if (!code)
            out += c;
    }
    return out;
}

// GitHub's anchor of a heading: the text lower-cased, Markdown's emphasis and
// code marks and every punctuation mark but '-' and '_' dropped, spaces made
// '-'; a repeated anchor gets "-1", "-2", ...
std::string anchor_of(const std::string &heading) {
    std::string text = heading;
    // A link in a heading keeps its text only.
    for (size_t open; (open = text.find("](")) != std::string::npos;) {
        // Erases from the opening to the closing parenthesis: "[Fit](fit.md) steps" becomes "[Fit]
        // steps", and the brackets fall away below to give "fit-steps". Each pass removes one
        // "](", so the loop ends; an unclosed one has to break out, or it would be found forever.
        const size_t close = text.find(')', open);
        if (close == std::string::npos)
            break;
        text.erase(open + 1, close - open);
    }
    std::string anchor;
    // The unsigned type matters, since isalnum and tolower are undefined for negative values.
    // Bytes from 0x80 up are kept, so UTF-8 letters survive. Spaces are not merged: "A & B" gives
    // "a--b".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80)
            anchor += static_cast<char>(std::tolower(c));
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

std::set<std::string> anchors_of(const std::string &text) {
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    for (const std::string &line : prose_lines(text)) {
        size_t level = 0;
        while (level < line.size() && line[level] == '#')
            ++level;
        // One to six marks and then a space make a heading, so "#include" is none. The size test
        // comes before the index into the line.
        if (level == 0 || level > 6 || level >= line.size() || line[level] != ' ')
            continue;
        std::string heading = line.substr(level + 1);
        // Drops a closing run of marks: "## Title ##" leaves "Title".
        while (!heading.empty() && (heading.back() == ' ' || heading.back() == '#'))
            heading.pop_back();
        const std::string anchor = anchor_of(heading);
        // The count is read before it is raised. Three headings "Usage" yield "usage", "usage-1"
        // and "usage-2".
        const int count = seen[anchor]++;
        anchors.insert(count ? anchor + "-" + std::to_string(count) : anchor);
    }
    // Explicit anchors: <a name="..."> or id="...".
    for (const char *attribute : {"name=\"", "id=\""}) {
        // This searches the whole text and not the prose lines, and parses no tags: any id="top"
        // in the text adds the anchor "top". A value without a closing quote is left out.
        for (size_t at = text.find(attribute); at != std::string::npos;
             at = text.find(attribute, at + 1)) {
            const size_t start = at + std::string(attribute).size();
            const size_t end = text.find('"', start);
            if (end != std::string::npos)
                anchors.insert(text.substr(start, end - start));
        }
    }
    return anchors;
}

// The targets of the inline links and images of a line: "](target)" and
// "](target "title")".
std::vector<std::string> link_targets(const std::string &line) {
    std::vector<std::string> targets;
    for (size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
        const size_t start = at + 2;
        size_t end = start;
        int depth = 0;
        // Parentheses inside a target are balanced: in "](a_(b).md)" the first ')' only brings the
        // depth back to 0 and the second ends the target, giving "a_(b).md". A space ends it as
        // well, which cuts off a title.
        while (end < line.size() && line[end] != ' ' && (line[end] != ')' || depth > 0)) {
            depth += line[end] == '(' ? 1 : line[end] == ')' ? -1 : 0;
            ++end;
        }
        std::string target = line.substr(start, end - start);
        // Markdown allows a target in angle brackets, which are not part of the path.
        if (target.size() >= 2 && target.front() == '<' && target.back() == '>')
            target = target.substr(1, target.size() - 2);
        targets.push_back(target);
    }
    // Reference definitions: "[label]: target".
    if (!line.empty() && line[0] == '[') {
        // Counts only at the start of a line. The target runs to the next space, or to the end of
        // the line when there is none, because substr accepts npos as a length.
        const size_t close = line.find("]: ");
        if (close != std::string::npos) {
            std::string target = line.substr(close + 3);
            target = target.substr(0, target.find(' '));
            targets.push_back(target);
        }
    }
    return targets;
}

// A colon before the first '/' or '#' marks a scheme, as in "mailto:". In "a/b:c" and "#a:b" the
// colon comes later, so both are relative. Empty targets and those starting with '/' are not
// checked.
bool is_relative(const std::string &target) {
    if (target.empty() || target[0] == '/')
        return false;
    const size_t colon = target.find(':');
    const size_t slash = target.find_first_of("/#");
    return colon == std::string::npos || (slash != std::string::npos && slash < colon);
}

// The last test matches a prefix, so "build-debug" is skipped like "build". The root is not
// tested, as the iterator yields only what lies below it.
bool skipped_directory(const fs::path &path) {
    const std::string name = path.filename().string();
    return name == ".git" || name == "node_modules" || name.rfind("build", 0) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: markdown_links ROOT\n");
        return 1;
    }
    const fs::path root = argv[1];
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->is_directory() && skipped_directory(it->path())) {
            // Has to be called before the iterator advances, which would otherwise enter the
            // directory.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && it->path().extension() == ".md")
            files.push_back(it->path());
    }
    // Directory order is unspecified; sorting gives the report a stable order.
    std::sort(files.begin(), files.end());

    std::map<fs::path, std::set<std::string>> anchors;
    // Reads a file's anchors on first use. The reference stays valid because a std::map does not
    // move its elements on insertion. A file reached under two spellings of its path is merely
    // read twice.
    auto anchors_for = [&](const fs::path &file) -> const std::set<std::string> & {
        auto found = anchors.find(file);
        if (found == anchors.end())
            found = anchors.emplace(file, anchors_of(read_file(file))).first;
        return found->second;
    };

    int broken = 0, links = 0;
    for (const fs::path &file : files) {
        const std::vector<std::string> lines = prose_lines(read_file(file));
        for (const std::string &line : lines) {
            for (const std::string &target : link_targets(without_code_spans(line))) {
                if (!is_relative(target))
                    continue;
                ++links;
                const size_t hash = target.find('#');
                // Without a '#', `hash` is npos and the whole target is the path. "#usage" leaves
                // an empty path and means the linking file itself. "../README.md#build" in
                // docs/guide.md resolves to README.md.
                const std::string path_part = target.substr(0, hash);
                const fs::path named =
                    path_part.empty() ? file : (file.parent_path() / path_part).lexically_normal();
                const std::string shown = fs::relative(file, root).string();
                if (!fs::exists(named)) {
                    std::printf("%s: link to a missing file: %s\n", shown.c_str(), target.c_str());
                    ++broken;
                    // A missing file is reported once; its fragment is not looked at.
                    continue;
                }
                if (hash == std::string::npos)
                    continue;
                const std::string fragment = target.substr(hash + 1);
                // A fragment on a file that is not Markdown counts as broken, and the file is not
                // read for it.
                if (named.extension() != ".md" || !anchors_for(named).count(fragment)) {
                    std::printf("%s: link to a missing heading: %s\n", shown.c_str(),
                                target.c_str());
                    ++broken;
                }
            }
        }
    }
    if (broken) {
        std::printf("%d of %d relative links are broken\n", broken, links);
        return 1;
    }
    std::printf("%d relative links in %zu Markdown files, none broken\n", links, files.size());
    return 0;
}
