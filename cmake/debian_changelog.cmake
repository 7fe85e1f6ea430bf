# The releases of CHANGELOG.md as a Debian changelog, for cpack's scripts.
#
# nublo_debian_changelog(MARKDOWN PACKAGE MAINTAINER TEXT VERSION EPOCH)
#   reads MARKDOWN (a release is a heading "## VERSION - YYYY-MM-DD", its items
#   start with "- " and go on in lines indented by two blanks) and sets TEXT to
#   the Debian changelog of PACKAGE, every release signed by MAINTAINER at
#   midnight UTC of its date; VERSION and EPOCH to the newest release and its
#   time in seconds since 1970. Any other line after the first release is an
#   error, and so is a release line that would pass 80 characters.

# The days from 1970-01-01 to the given date of the Gregorian calendar.
function(nublo_days_from_civil year month day out)
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  set(${out} ${days} PARENT_SCOPE)
endfunction()

# The date as Debian changelogs write it (date -R), at midnight UTC: "Thu,
# 24 Dec 2026 00:00:00 +0000"; the day as two digits.
function(nublo_changelog_date year month day out)
  string(REGEX REPLACE "^0" "" day_number ${day})
  nublo_days_from_civil(${year} ${month} ${day_number} days)
  math(EXPR weekday "(${days} + 4) % 7")  # 1970-01-01 was a Thursday
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  math(EXPR month_index "${month} - 1")
  list(GET months ${month_index} month_name)
  set(${out} "${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

function(nublo_debian_changelog markdown package maintainer text_out version_out epoch_out)
  file(READ "${markdown}" content)
  # Lines as list elements: the characters that CMake's lists read as
  # separators or brackets stand in for themselves as control bytes meanwhile.
  string(ASCII 1 semicolon)
  string(ASCII 2 open_bracket)
  string(ASCII 3 close_bracket)
  string(REPLACE ";" "${semicolon}" content "${content}")
  string(REPLACE "[" "${open_bracket}" content "${content}")
  string(REPLACE "]" "${close_bracket}" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")

  set(text "")
  set(trailer "")
  set(newest_version "")
  set(newest_epoch "")
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(line MATCHES "^## ([0-9][0-9A-Za-z.+~]*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
      set(version ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_2})
      set(month ${CMAKE_MATCH_3})
      set(day ${CMAKE_MATCH_4})
      # Without a leading zero for math().
      string(REGEX REPLACE "^0" "" month ${month})
      string(REGEX REPLACE "^0" "" day_number ${day})
      nublo_changelog_date(${year} ${month} ${day} date)
      if(newest_version STREQUAL "")
        set(newest_version ${version})
        nublo_days_from_civil(${year} ${month} ${day_number} days)
        math(EXPR newest_epoch "${days} * 86400")
      endif()
      string(APPEND text "${trailer}${package} (${version}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${date}\n\n")
      continue()
    endif()
    if(newest_version STREQUAL "" OR line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^- (.+)$")
      set(entry "  * ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ].*)$")
      set(entry "    ${CMAKE_MATCH_1}")
    else()
      message(FATAL_ERROR "${markdown}:${line_number}: neither a release heading nor an item: ${line}")
    endif()
    string(LENGTH "${entry}" width)
    if(width GREATER 80)
      message(FATAL_ERROR "${markdown}:${line_number}: longer than 78 characters")
    endif()
    string(APPEND text "${entry}\n")
  endforeach()
  if(newest_version STREQUAL "")
    message(FATAL_ERROR "${markdown}: no release heading (## VERSION - YYYY-MM-DD)")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
  string(APPEND text "${trailer}")

  string(REPLACE "${semicolon}" ";" text "${text}")
  string(REPLACE "${open_bracket}" "[" text "${text}")
  string(REPLACE "${close_bracket}" "]" text "${text}")
  set(${text_out} "${text}" PARENT_SCOPE)
  set(${version_out} ${newest_version} PARENT_SCOPE)
  set(${epoch_out} ${newest_epoch} PARENT_SCOPE)
endfunction()
