// A page read back with libxml2's HTML parser, and questions to it by XPath.
#pragma once

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <string>

namespace fw::test {

// Parses one HTML page into a libxml2 tree and answers XPath questions about it. The constructor
// builds the tree and one XPath context over it; the queries go through Eval on that context, copy
// what they need into plain values and free the result. When parsing yields no tree, ok() is false
// and the queries give 0 or "(none)" instead of failing.
class HtmlDoc {
 public:
  explicit HtmlDoc(const std::string& html) {
    doc_ = htmlReadMemory(html.data(), int(html.size()), "page.html", "UTF-8",
                          HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (doc_) context_ = xmlXPathNewContext(doc_);
  }
  ~HtmlDoc() {
    // The context points into the tree, so it goes first.
    if (context_) xmlXPathFreeContext(context_);
    if (doc_) xmlFreeDoc(doc_);
  }
  HtmlDoc(const HtmlDoc&) = delete;
  HtmlDoc& operator=(const HtmlDoc&) = delete;
  bool ok() const { return context_ != nullptr; }

  int Count(const std::string& xpath) const {
    xmlXPathObjectPtr r = Eval(xpath);
    // An expression that yields a number or string, such as count(//a), has no node set and counts
    // as 0.
    const int n = r && r->nodesetval ? r->nodesetval->nodeNr : 0;
    if (r) xmlXPathFreeObject(r);
    return n;
  }
  // The text of the first node found ("(none)" when there is none).
  std::string Text(const std::string& xpath) const {
    xmlXPathObjectPtr r = Eval(xpath);
    std::string s = "(none)";
    if (r && r->nodesetval && r->nodesetval->nodeNr > 0) {
      xmlChar* t = xmlNodeGetContent(r->nodesetval->nodeTab[0]);
      s = t ? reinterpret_cast<const char*>(t) : "";
      xmlFree(t);
    }
    if (r) xmlXPathFreeObject(r);
    return s;
  }
  std::string Attribute(const std::string& xpath, const char* name) const {
    xmlXPathObjectPtr r = Eval(xpath);
    std::string s = "(none)";
    if (r && r->nodesetval && r->nodesetval->nodeNr > 0) {
      // A missing attribute gives null and leaves "(none)"; an empty one gives "".
      if (xmlChar* t = xmlGetProp(r->nodesetval->nodeTab[0], reinterpret_cast<const xmlChar*>(name))) {
        s = reinterpret_cast<const char*>(t);
        xmlFree(t);
      }
    }
    if (r) xmlXPathFreeObject(r);
    return s;
  }

 private:
  xmlXPathObjectPtr Eval(const std::string& xpath) const {
    if (!context_) return nullptr;
    return xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context_);
  }
  htmlDocPtr doc_ = nullptr;
  xmlXPathContextPtr context_ = nullptr;
};

}  // namespace fw::test
