// fmt's compiled part, built once from Debian's headers: Debian ships it only as a shared library,
// which a database host does not have, and using fmt header-only would compile it again in
// every file. The instantiations are those that fmt/format.h declares extern: fmt 9 (Debian 12)
// for the native build, fmt 7 (Debian 11) for the release's.
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

#if FMT_VERSION >= 80000
template FMT_API auto thousands_sep_impl<char>(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto thousands_sep_impl<wchar_t>(locale_ref) -> thousands_sep_result<wchar_t>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
template FMT_API auto decimal_point_impl(locale_ref) -> wchar_t;
#else
template struct basic_data<void>;
template FMT_API std::string grouping_impl<char>(locale_ref);
template FMT_API std::string grouping_impl<wchar_t>(locale_ref);
template FMT_API char thousands_sep_impl<char>(locale_ref);
template FMT_API wchar_t thousands_sep_impl<wchar_t>(locale_ref);
template FMT_API char decimal_point_impl(locale_ref);
template FMT_API wchar_t decimal_point_impl(locale_ref);
template int format_float<double>(double, int, float_specs, buffer<char>&);
template int format_float<long double>(long double, int, float_specs, buffer<char>&);
template int snprintf_float<double>(double, int, float_specs, buffer<char>&);
template int snprintf_float<long double>(long double, int, float_specs, buffer<char>&);
#endif

}  // namespace detail

#if FMT_VERSION < 80000
template void detail::vformat_to(detail::buffer<char>&, string_view,
                                 basic_format_args<format_context>, detail::locale_ref);
#endif
FMT_END_NAMESPACE
