# bash completion for tomeferry-cli                        -*- shell-script -*-
#
# Installed as /usr/share/bash-completion/completions/tomeferry-cli.
# Completes the global options, the commands and sub-commands, their
# options, the settings' keys and the values of those with a fixed set,
# files for "sources import", "all" for the task commands, and the names
# of the book sources.  Source names come from "tomeferry-cli sources list
# --json", which only reads the data folder (no lock, no network); it is
# given two seconds at most.

# The book sources' names, one a line, as "sources list" shows them.
# $1: the program as typed; $2: the data folder given on the command line,
# or empty.
_tomeferry_cli_source_names()
{
    local program=$1 folder=$2
    local -a global=()
    [[ $program == \~/* ]] && program=$HOME/${program#\~/}
    type -P -- "$program" >/dev/null 2>&1 || return 0
    if [[ $folder ]]; then
        [[ $folder == \~/* ]] && folder=$HOME/${folder#\~/}
        global=(--data-dir "$folder")
    fi
    # One JSON object a line, "name" first; names that hold an escape
    # other than \" and \\ (control characters) are left out.
    timeout 2 "$program" "${global[@]}" sources list --json 2>/dev/null |
        sed -nE 's/^\{"name":"(([^"\\]|\\["\\])*)",.*/\1/p' |
        sed -E 's/\\(["\\])/\1/g'
}

# Adds to COMPREPLY the lines of $1 that start with the word being
# completed ($cur), quoted for the command line.
_tomeferry_cli_reply_names()
{
    local typed=$cur name
    local -a names=()
    # The word as typed may start with a quote or hold backslashes.
    typed=${typed#[\"\']}
    typed=${typed//\\/}
    [[ $1 ]] && mapfile -t names <<<"$1"
    for name in "${names[@]}"; do
        [[ $name && $name == "$typed"* ]] &&
            COMPREPLY+=("$(printf '%q' "$name")")
    done
}

# Whether word $1 is one of the space-separated words of $2.
_tomeferry_cli_one_of()
{
    [[ $1 && " $2 " == *" $1 "* ]]
}

_tomeferry_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    local commands="search explore add list run update pause resume remove
        config sources"
    local sources_commands="import list test login enable disable remove
        logout"
    local keys="SaveTo SaveFormat AutoClean TaskCount CheckUpdatesAtStart
        MaxConnections TextEncoding ChineseConversion Proxy"
    local sites="yisou.com qidian.com baishuku.com 99Reader 17k.com"

    # The global options stand before the command.
    local i command="" command_at=0 folder=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --data-dir)
                ((i + 1 < cword)) && folder=${words[i + 1]}
                ((i++))
                ;;
            --data-dir=*) folder=${words[i]#--data-dir=} ;;
            -*) ;;
            *)
                command=${words[i]}
                command_at=$i
                break
                ;;
        esac
    done

    if [[ ! $command ]]; then
        if [[ $prev == --data-dir ]]; then
            _filedir -d
        elif [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--data-dir --quiet -q --help -h
                --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    # "sources" takes a sub-command first.
    local sub="" at=$command_at
    if [[ $command == sources ]]; then
        for ((i = command_at + 1; i < cword; i++)); do
            if [[ ${words[i]} != -* ]]; then
                sub=${words[i]}
                at=$i
                break
            fi
        done
        if [[ ! $sub ]]; then
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--help -h' -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$sources_commands" -- "$cur"))
            fi
            return
        fi
        command="sources $sub"
    fi

    # After --help nothing else is read.
    for ((i = at + 1; i < cword; i++)); do
        _tomeferry_cli_one_of "${words[i]}" "-h --help" && return
    done

    # Each command's options, and those of them that take a value.
    local options with_value=""
    case $command in
        search)
            options="--author --json --add --help -h"
            with_value="--add"
            ;;
        explore)
            options="--page --json --add --help -h"
            with_value="--page --add"
            ;;
        add)
            options="--site --title --author --size --help -h"
            with_value="--site --title --author --size"
            ;;
        list | "sources list")
            options="--json --help -h"
            ;;
        "sources login")
            options="--field --help -h"
            with_value="--field"
            ;;
        *)
            options="--help -h"
            ;;
    esac

    # The value of an option.
    if _tomeferry_cli_one_of "$prev" "$with_value"; then
        case $prev in
            --add)
                COMPREPLY=($(compgen -W 'all' -- "$cur"))
                ;;
            --site)
                COMPREPLY=($(compgen -W "$sites" -- "$cur"))
                _tomeferry_cli_reply_names "$(_tomeferry_cli_source_names \
                    "${words[0]}" "$folder")"
                ;;
        esac
        return
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # The arguments given so far, options and their values left out.
    local -a given=()
    for ((i = at + 1; i < cword; i++)); do
        case ${words[i]} in
            --*=* | -) ;;
            -*)
                _tomeferry_cli_one_of "${words[i]}" "$with_value" && ((i++))
                ;;
            *) given+=("${words[i]}") ;;
        esac
    done
    local n=${#given[@]}

    case $command in
        run | update | pause | resume | remove)
            # Task ids (as "list" shows them), or "all" alone.
            ((n == 0)) && COMPREPLY=($(compgen -W 'all' -- "$cur"))
            ;;
        config)
            if ((n == 0)); then
                COMPREPLY=($(compgen -W "$keys" -- "$cur"))
            elif ((n == 1)); then
                case ${given[0]} in
                    SaveTo)
                        _filedir -d
                        ;;
                    SaveFormat)
                        COMPREPLY=($(compgen -W 'txt epub' -- "$cur"))
                        ;;
                    AutoClean | CheckUpdatesAtStart)
                        COMPREPLY=($(compgen -W '0 1' -- "$cur"))
                        ;;
                    TaskCount | MaxConnections)
                        COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8' -- "$cur"))
                        ;;
                    TextEncoding)
                        COMPREPLY=($(compgen -W 'gbk gb18030 utf-8' -- "$cur"))
                        ;;
                    ChineseConversion)
                        COMPREPLY=($(compgen -W 'none s t tw hk' -- "$cur"))
                        ;;
                    Proxy)
                        COMPREPLY=($(compgen -W 'http:// https:// socks5h://' \
                            -- "$cur"))
                        compopt -o nospace
                        ;;
                esac
            fi
            ;;
        "sources import")
            # A file (or an http or https address, not completed).
            ((n == 0)) && _filedir
            ;;
        explore | "sources enable" | "sources disable" | "sources remove" | \
            "sources test" | "sources login" | "sources logout")
            # The source's name; explore's category and test's keyword are
            # not completed.
            ((n == 0)) && _tomeferry_cli_reply_names \
                "$(_tomeferry_cli_source_names "${words[0]}" "$folder")"
            ;;
    esac
} &&
    complete -F _tomeferry_cli tomeferry-cli

# ex: filetype=sh
