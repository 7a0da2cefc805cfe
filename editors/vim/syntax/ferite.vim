" Vim syntax file for ferite, the scripting language of OrvoEngine games (*.fe).
" Install: copy into ~/.vim/syntax/ with editors/vim/ftdetect/ferite.vim into ~/.vim/ftdetect/.
if exists("b:current_syntax")
  finish
endif

syn keyword feriteConditional  if else switch case default
syn keyword feriteRepeat       while do for foreach
syn keyword feriteStatement    break continue return
syn keyword feriteException    raise monitor handle iferr fix
syn keyword feriteStructure    function class protocol namespace global constructor destructor closure
syn keyword feriteKeyword      uses directive expansion extends implements modifies new using deliver recipient eval include arguments
syn keyword feriteStorage      final static atomic native public private protected abstract
syn keyword feriteOperator     isa instanceof and or not
syn keyword feriteSelf         self super
syn keyword feriteType         number integer float string boolean array object void undefined
syn keyword feriteConstant     true false null __LINE__ __FILE__
syn keyword feriteTodo         contained TODO FIXME XXX

" Numbers: integers (decimal, 0x hex, 0b binary, 0 octal) and reals with digits after the point
syn match feriteNumber "\<\(0x\x\+\|0b[01]\+\|\d\+\)\>"
syn match feriteNumber "\(\<\d\+\)\=\.\d\+\>"

" Double-quoted strings interpolate $name and ${code}; single-quoted ones take text as written
syn region feriteString start=+"+ skip=+\\\\\|\\"+ end=+"+ contains=feriteEscape,feriteInterpolation,feriteInterpolationBlock
syn match feriteEscape contained "\\."
syn match feriteInterpolation contained "\$\a\w*"
syn region feriteInterpolationBlock contained matchgroup=feriteInterpolationDelimiter start="\${" end="}" contains=TOP
syn region feriteSingleString start=+'+ skip=+\\'+ end=+'+

" Block comments nest in ferite
syn region feriteComment start="/\*" end="\*/" contains=feriteComment,feriteTodo
syn match feriteLineComment "//.*$" contains=feriteTodo

hi def link feriteConditional            Conditional
hi def link feriteRepeat                 Repeat
hi def link feriteStatement              Statement
hi def link feriteException              Exception
hi def link feriteStructure              Structure
hi def link feriteKeyword                Keyword
hi def link feriteStorage                StorageClass
hi def link feriteOperator               Operator
hi def link feriteSelf                   Identifier
hi def link feriteType                   Type
hi def link feriteConstant               Constant
hi def link feriteTodo                   Todo
hi def link feriteNumber                 Number
hi def link feriteString                 String
hi def link feriteSingleString           String
hi def link feriteEscape                 SpecialChar
hi def link feriteInterpolation          Identifier
hi def link feriteInterpolationDelimiter Delimiter
hi def link feriteComment                Comment
hi def link feriteLineComment            Comment

let b:current_syntax = "ferite"
