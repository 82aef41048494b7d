// Cookie and parameter parsing of realistic header values against a plain
// std::string parser that produces the same pairs (decoded, sorted by name with
// equal names in their order) or the same cookie record.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"

#include "vessa/net/http/cookie.h"
#include "vessa/net/http/params.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kCookieHeader[] =
    "_ga=GA1.2.1234567890.1612345678; _gid=GA1.2.987654321.1612345678; session_id=3f9a1c7e2b8d4f60a5e1; "
    "theme=dark; lang=en-US; csrftoken=Zx8Yq2Lm4Np6Rs8Tu0Vw2Xy4Za6Bc8De; cart=item%3D42%26qty%3D2; "
    "consent=%7B%22ads%22%3Afalse%2C%22stats%22%3Atrue%7D; tz=Europe%2FBerlin; visits=17";
const char kQuery[] =
    "q=label+printer+ribbon&page=2&per_page=50&sort=price%20asc&filter=brand%3Aacme%2Ccolor%3Ablack&"
    "utm_source=newsletter&utm_medium=email&utm_campaign=spring_sale_2024&ref=home&lang=en&"
    "min_price=10&max_price=250&in_stock=1&tags=thermal&tags=direct&tags=4x6";
const char kSetCookie[] =
    "id=a3fWa%2Fz9Q; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/account; Domain=shop.example.org; Secure; "
    "HttpOnly; SameSite=Lax";

// ---- the straightforward parser -------------------------------------------------

using Pairs = std::vector<std::pair<std::string, std::string>>;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += (char)(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string trimSpaces(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

void sortPairs(Pairs& p) {
  std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

Pairs parseQuery(const std::string& text) {
  Pairs out;
  size_t pos = 0;
  for (;;) {
    size_t amp = text.find('&', pos);
    std::string piece = text.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    size_t eq = piece.find('=');
    if (eq == std::string::npos) out.emplace_back(decode(piece), "");
    else out.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
    if (amp == std::string::npos || amp + 1 >= text.size()) break;
    pos = amp + 1;
  }
  sortPairs(out);
  return out;
}

Pairs parseCookieHeader(const std::string& text) {
  Pairs out;
  size_t pos = 0;
  for (;;) {
    size_t semi = text.find(';', pos);
    std::string piece = text.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    size_t eq = piece.find('=');
    std::string name = trimSpaces(piece.substr(0, eq));
    if (!name.empty()) out.emplace_back(decode(name), eq == std::string::npos ? "" : decode(piece.substr(eq + 1)));
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  sortPairs(out);
  return out;
}

struct Cookie {
  std::string name, value, path, domain;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

Cookie parseSetCookie(const std::string& text) {
  static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  Cookie c;
  size_t pos = 0;
  bool first = true;
  for (;;) {
    size_t semi = text.find(';', pos);
    std::string piece = text.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    size_t eq = piece.find('=');
    std::string key = trimSpaces(piece.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : piece.substr(eq + 1);
    if (first) {
      if (key.empty()) break;
      c.name = key;
      c.value = decode(value);
      first = false;
    } else if (strcasecmp(key.c_str(), "path") == 0) {
      c.path = value;
    } else if (strcasecmp(key.c_str(), "domain") == 0) {
      c.domain = value;
    } else if (strcasecmp(key.c_str(), "expires") == 0) {
      char weekday[256], month[256];
      if (std::sscanf(value.c_str(), "%255s %d %255s %d %d:%d:%d", weekday, &c.day, month, &c.year, &c.hour,
                      &c.minute, &c.second) == 7) {
        for (int m = 0; m < 12; ++m)
          if (strcasecmp(month, months[m]) == 0) c.month = m + 1;
      }
    }
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  return c;
}

// ---- the cases ------------------------------------------------------------------

void queryVessa(benchmark::State& state) {
  NAMEVALUELIST_ list;
  HttpParams_InitList(&list);
  for (auto _ : state) {
    HttpParams_Parse(&list, kQuery, -1);
    benchmark::DoNotOptimize(list.items);
    HttpParams_DestroyList(&list);
  }
}
void queryString(benchmark::State& state) {
  for (auto _ : state) {
    Pairs p = parseQuery(kQuery);
    benchmark::DoNotOptimize(p.data());
  }
}
BENCHMARK(queryVessa)->Name("query_parameters/vessa");
BENCHMARK(queryString)->Name("query_parameters/std_string");

void cookieHeaderVessa(benchmark::State& state) {
  NAMEVALUELIST_ list;
  HttpParams_InitList(&list);
  for (auto _ : state) {
    HttpCookie_ParseHeader(&list, kCookieHeader, -1);
    benchmark::DoNotOptimize(list.items);
    HttpParams_DestroyList(&list);
  }
}
void cookieHeaderString(benchmark::State& state) {
  for (auto _ : state) {
    Pairs p = parseCookieHeader(kCookieHeader);
    benchmark::DoNotOptimize(p.data());
  }
}
BENCHMARK(cookieHeaderVessa)->Name("cookie_header/vessa");
BENCHMARK(cookieHeaderString)->Name("cookie_header/std_string");

void setCookieVessa(benchmark::State& state) {
  COOKIELIST_ list;
  HttpCookie_InitList(&list);
  for (auto _ : state) {
    HttpCookie_ParseList(&list, kSetCookie, -1);
    benchmark::DoNotOptimize(list.items);
    HttpCookie_DestroyList(&list);
  }
}
void setCookieString(benchmark::State& state) {
  for (auto _ : state) {
    Cookie c = parseSetCookie(kSetCookie);
    benchmark::DoNotOptimize(c.name.data());
  }
}
BENCHMARK(setCookieVessa)->Name("set_cookie/vessa");
BENCHMARK(setCookieString)->Name("set_cookie/std_string");

}  // namespace

VESSA_BENCH_MAIN_WARM_HEAPS()
