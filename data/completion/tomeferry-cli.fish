# fish completion for tomeferry-cli, installed as
# /usr/share/fish/vendor_completions.d/tomeferry-cli.fish.
#
# Completes the global options, the commands and sub-commands, their
# options, the settings' keys and the values of those with a fixed set,
# files for "sources import", "all" for the task commands, and the names
# of the book sources.  Source names come from "tomeferry-cli sources list
# --json", which only reads the data folder (no lock, no network); it is
# given two seconds at most.

# The words of the command line before the cursor, from the command on:
# the global options (which stand before it) left out.  Prints nothing
# while the command is still to come.
function __tomeferry_cli_words
    set -l words (commandline -opc)
    set -e words[1]
    while set -q words[1]
        switch $words[1]
            case --data-dir
                set -e words[1]
            case '-*'
            case '*'
                string join \n -- $words
                return
        end
        set -e words[1]
    end
end

# The data folder given on the command line, if any.
function __tomeferry_cli_data_dir
    set -l words (commandline -opc)
    set -e words[1]
    while set -q words[1]
        switch $words[1]
            case --data-dir
                set -q words[2]; and echo $words[2]
                return
            case '--data-dir=*'
                string replace -- --data-dir= '' $words[1]
                return
            case '-*'
            case '*'
                return
        end
        set -e words[1]
    end
end

function __tomeferry_cli_needs_command
    set -l words (__tomeferry_cli_words)
    not set -q words[1]
end

# Whether the command (and sub-command) is $argv: "__tomeferry_cli_using
# config", "__tomeferry_cli_using sources login".
function __tomeferry_cli_using
    set -l words (__tomeferry_cli_words)
    test "$words[1]" = "$argv[1]"; or return 1
    if set -q argv[2]
        for word in $words[2..]
            switch $word
                case '-*'
                case '*'
                    test "$word" = "$argv[2]"
                    return
            end
        end
        return 1
    end
end

# Whether "sources" still waits for its sub-command.
function __tomeferry_cli_sources_needs_command
    set -l words (__tomeferry_cli_words)
    test "$words[1]" = sources; or return 1
    for word in $words[2..]
        switch $word
            case '-*'
            case '*'
                return 1
        end
    end
end

# The arguments the command has so far, its options and their values left
# out: for "sources X", those after X.
function __tomeferry_cli_arguments
    set -l words (__tomeferry_cli_words)
    set -l skip 1
    test "$words[1]" = sources; and set skip 2
    set -l taking_value
    for word in $words[2..]
        if set -q taking_value[1]
            set -e taking_value[1]
            continue
        end
        switch $word
            case '--*=*'
            case --add --page --site --title --author --size --field
                set taking_value 1
            case '-*'
            case '*'
                if test $skip -gt 1
                    set skip (math $skip - 1)
                else
                    echo $word
                end
        end
    end
end

# Whether the command (and sub-command) is $argv[1..-2] and it has $argv[-1]
# arguments so far.
function __tomeferry_cli_argument_count
    __tomeferry_cli_using $argv[1..-2]; or return 1
    test (count (__tomeferry_cli_arguments)) -eq $argv[-1]
end

# Whether "config" completes the value of the key $argv[1].
function __tomeferry_cli_config_value
    __tomeferry_cli_using config; or return 1
    set -l given (__tomeferry_cli_arguments)
    test (count $given) -eq 1; and test "$given[1]" = "$argv[1]"
end

# The book sources' names, one a line, as "sources list" shows them.
function __tomeferry_cli_source_names
    set -l program (commandline -opc)[1]
    command -sq -- $program; or test -x "$program"; or return
    set -l global
    set -l folder (__tomeferry_cli_data_dir)
    if test -n "$folder"
        set global --data-dir (string replace -r '^~/' "$HOME/" -- $folder)
    end
    # One JSON object a line, "name" first; names that hold an escape
    # other than \" and \\ (control characters) are left out.  In fish's
    # single quotes \\ is one backslash: sed gets \\ for each \\\\ below.
    timeout 2 $program $global sources list --json 2>/dev/null |
        sed -nE 's/^\{"name":"(([^"\\\\]|\\\\["\\\\])*)",.*/\1/p' |
        sed -E 's/\\\\(["\\\\])/\1/g'
end

complete -c tomeferry-cli -f

# Global options, before the command.
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -s h -l help -d 'Print the help and exit'
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -l version -d 'Print the version and exit'
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -l data-dir -x -a '(__fish_complete_directories (commandline -ct))' -d "The data folder to use (default: ~/.Tomeferry, the window's)"
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -s q -l quiet -d 'No progress, only the final summary'

# Commands.
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -a search -d 'Search every site, print each hit as it arrives'
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -a explore -d "Browse the book sources' discovery (发现)"
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -a add -d "Add a task from a book's address"
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -a list -d 'Show the tasks'
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -a run -d 'Download the unfinished tasks, or the given ones'
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -a update -d 'Check complete tasks for new chapters'
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -a pause -d 'Pause tasks'
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -a resume -d 'Continue paused tasks (the next run downloads them)'
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -a remove -d 'Delete tasks with their files'
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -a config -d 'Show the settings, or set one'
complete -c tomeferry-cli -n __tomeferry_cli_needs_command -a sources -d 'The book sources'

# Every command and sub-command has its help.
complete -c tomeferry-cli -n "not __tomeferry_cli_needs_command" -s h -l help -d 'Print the help and exit'

# search
complete -c tomeferry-cli -n '__tomeferry_cli_using search' -l author -d 'Search by author instead of by title'
complete -c tomeferry-cli -n '__tomeferry_cli_using search' -l json -d 'One JSON object per hit and line'
complete -c tomeferry-cli -n '__tomeferry_cli_using search' -l add -x -a all -d 'Add these hits as tasks: all, or e.g. 1,3-5'

# explore
complete -c tomeferry-cli -n '__tomeferry_cli_using explore' -l page -x -d 'The page of the category (from 1)'
complete -c tomeferry-cli -n '__tomeferry_cli_using explore' -l json -d 'One JSON object per line'
complete -c tomeferry-cli -n '__tomeferry_cli_using explore' -l add -x -a all -d 'Add these books of the page as tasks: all, or e.g. 1,3-5'
complete -c tomeferry-cli -n '__tomeferry_cli_argument_count explore 0' -a '(__tomeferry_cli_source_names)' -d 'Book source'

# add
complete -c tomeferry-cli -n '__tomeferry_cli_using add' -l site -x -a 'yisou.com qidian.com baishuku.com 99Reader 17k.com' -d Site
complete -c tomeferry-cli -n '__tomeferry_cli_using add' -l site -x -a '(__tomeferry_cli_source_names)' -d 'Book source'
complete -c tomeferry-cli -n '__tomeferry_cli_using add' -l title -x -d "The book's title (book sources read it from the page)"
complete -c tomeferry-cli -n '__tomeferry_cli_using add' -l author -x -d 'The author'
complete -c tomeferry-cli -n '__tomeferry_cli_using add' -l size -x -d 'The size as the site gives it'

# list
complete -c tomeferry-cli -n '__tomeferry_cli_using list' -l json -d 'One JSON object per task and line'

# run, update, pause, resume, remove: task ids (as list shows them) or all.
for command in run update pause resume remove
    complete -c tomeferry-cli -n "__tomeferry_cli_argument_count $command 0" -a all -d 'Every task'
end

# config
complete -c tomeferry-cli -n '__tomeferry_cli_argument_count config 0' -a SaveTo -d 'The folder books are written to'
complete -c tomeferry-cli -n '__tomeferry_cli_argument_count config 0' -a SaveFormat -d 'txt or epub'
complete -c tomeferry-cli -n '__tomeferry_cli_argument_count config 0' -a AutoClean -d 'Completed tasks leave the list (0/1)'
complete -c tomeferry-cli -n '__tomeferry_cli_argument_count config 0' -a TaskCount -d 'Books downloaded at once (1-8)'
complete -c tomeferry-cli -n '__tomeferry_cli_argument_count config 0' -a CheckUpdatesAtStart -d 'The window checks for new chapters at every start (0/1)'
complete -c tomeferry-cli -n '__tomeferry_cli_argument_count config 0' -a MaxConnections -d 'Requests one site gets at once (1-8)'
complete -c tomeferry-cli -n '__tomeferry_cli_argument_count config 0' -a TextEncoding -d 'gbk, gb18030 or utf-8'
complete -c tomeferry-cli -n '__tomeferry_cli_argument_count config 0' -a ChineseConversion -d 'none, s, t, tw or hk'
complete -c tomeferry-cli -n '__tomeferry_cli_argument_count config 0' -a Proxy -d "A proxy address, or empty for the environment's"
complete -c tomeferry-cli -n '__tomeferry_cli_config_value SaveTo' -a '(__fish_complete_directories (commandline -ct))'
complete -c tomeferry-cli -n '__tomeferry_cli_config_value SaveFormat' -a txt -d 'Plain text'
complete -c tomeferry-cli -n '__tomeferry_cli_config_value SaveFormat' -a epub -d EPUB
for key in AutoClean CheckUpdatesAtStart
    complete -c tomeferry-cli -n "__tomeferry_cli_config_value $key" -a 0 -d Off
    complete -c tomeferry-cli -n "__tomeferry_cli_config_value $key" -a 1 -d On
end
for key in TaskCount MaxConnections
    complete -c tomeferry-cli -n "__tomeferry_cli_config_value $key" -a '1 2 3 4 5 6 7 8'
end
complete -c tomeferry-cli -n '__tomeferry_cli_config_value TextEncoding' -a 'gbk gb18030 utf-8'
complete -c tomeferry-cli -n '__tomeferry_cli_config_value ChineseConversion' -a none -d 不转换
complete -c tomeferry-cli -n '__tomeferry_cli_config_value ChineseConversion' -a s -d 繁体转简体
complete -c tomeferry-cli -n '__tomeferry_cli_config_value ChineseConversion' -a t -d 简体转繁体
complete -c tomeferry-cli -n '__tomeferry_cli_config_value ChineseConversion' -a tw -d 简体转繁体（台湾）
complete -c tomeferry-cli -n '__tomeferry_cli_config_value ChineseConversion' -a hk -d 简体转繁体（香港）
complete -c tomeferry-cli -n '__tomeferry_cli_config_value Proxy' -a 'http:// https:// socks5h://' -d '[USER:PASSWORD@]HOST:PORT follows'

# sources
complete -c tomeferry-cli -n __tomeferry_cli_sources_needs_command -a import -d 'Import a source file (or an http/https address)'
complete -c tomeferry-cli -n __tomeferry_cli_sources_needs_command -a list -d 'Show the book sources'
complete -c tomeferry-cli -n __tomeferry_cli_sources_needs_command -a test -d 'Run a source step by step'
complete -c tomeferry-cli -n __tomeferry_cli_sources_needs_command -a login -d 'Log in to a source'
complete -c tomeferry-cli -n __tomeferry_cli_sources_needs_command -a enable -d 'Switch a source on'
complete -c tomeferry-cli -n __tomeferry_cli_sources_needs_command -a disable -d 'Switch a source off'
complete -c tomeferry-cli -n __tomeferry_cli_sources_needs_command -a remove -d 'Delete a source'
complete -c tomeferry-cli -n __tomeferry_cli_sources_needs_command -a logout -d "Forget a source's login"
complete -c tomeferry-cli -n '__tomeferry_cli_argument_count sources import 0' -F
complete -c tomeferry-cli -n '__tomeferry_cli_using sources list' -l json -d 'One JSON object per source and line'
complete -c tomeferry-cli -n '__tomeferry_cli_using sources login' -l field -x -d "A field's value, NAME=VALUE (repeatable)"
for sub in test login enable disable remove logout
    complete -c tomeferry-cli -n "__tomeferry_cli_argument_count sources $sub 0" -a '(__tomeferry_cli_source_names)' -d 'Book source'
end
