# Sourced (POSIX sh) by every project script that starts Wine.
# Wine maps file names through the Unix locale's character set: without a
# UTF-8 locale no name outside ASCII can be created. When the environment's
# character set is not UTF-8, Wine gets C.UTF-8 (always present on Debian)
# and one line on standard error says so; a UTF-8 locale is left as it is.
# hk_caller: the name the line starts with.
hk_charmap="$(locale charmap 2>/dev/null || true)"
case "$hk_charmap" in
  UTF-8|utf-8|UTF8|utf8) ;;
  *)
    echo "${hk_caller:-wine}: the locale's character set is ${hk_charmap:-unknown}, not UTF-8; Wine runs with LC_ALL=C.UTF-8" >&2
    LC_ALL=C.UTF-8
    export LC_ALL
    ;;
esac
unset hk_charmap hk_caller
